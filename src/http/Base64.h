/*
 * Declares the function that turns a run of bytes into Base64 text.
 */
#pragma once

#include <string>
#include <string_view>

namespace pa::http {

std::string encodeBase64(std::string_view bytes);

}  // namespace pa::http
