#pragma once

namespace pa::testing {

// Memory that runs out, on demand: while a FailedAllocations lives, every allocation through
// operator new on its thread throws std::bad_alloc, as under a tight "ulimit -v". Only programs
// that link support/AllocationFailure.cpp (which replaces the global operator new) have it.
class FailedAllocations {
 public:
  FailedAllocations();
  ~FailedAllocations();
  FailedAllocations(const FailedAllocations&) = delete;
  FailedAllocations& operator=(const FailedAllocations&) = delete;
};

// Makes every allocation on this thread fail from now on, until allowAllocations() (for a failure
// that begins in one function and must last until another, on the same thread).
void failAllocations();
void allowAllocations();

}  // namespace pa::testing
