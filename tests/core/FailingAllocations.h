#pragma once

namespace pa::testing {

// While one lives, every allocation through operator new on the thread that made it fails with
// std::bad_alloc, as under a memory limit the process has reached. The test program that uses it
// links FailingAllocations.cpp, which replaces the global operator new.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace pa::testing
