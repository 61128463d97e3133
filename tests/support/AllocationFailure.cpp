#include "support/AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool failing = false;
}  // namespace

namespace pa::testing {

FailedAllocations::FailedAllocations() { failing = true; }
FailedAllocations::~FailedAllocations() { failing = false; }
void failAllocations() { failing = true; }
void allowAllocations() { failing = false; }

}  // namespace pa::testing

// The global allocation functions, replaced for the whole program: malloc and free as the
// standard library's own, except while this thread's allocations are made to fail. Every form
// of delete is replaced too, so that a sanitizer sees malloc matched by free.
void* operator new(std::size_t size) {
  if (failing) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failing) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
