#pragma once

namespace pa::window {

// Shows the busy mouse pointer for as long as it lives, however the scope is left.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace pa::window
