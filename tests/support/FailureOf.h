#pragma once

#include <functional>
#include <string>

#include "net/ExchangeError.h"

namespace pa::testing {

// The message of the exchange failure that action raises, or "(no failure)" when it ends normally.
inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ExchangeError& error) {
    return error.message();
  }
  return "(no failure)";
}

}  // namespace pa::testing
