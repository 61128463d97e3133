#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failing = false;

}  // namespace

namespace pa::testing {

FailingAllocations::FailingAllocations() { failing = true; }
FailingAllocations::~FailingAllocations() { failing = false; }

}  // namespace pa::testing

// The replaceable global allocation functions, on malloc as the library's own are; the aligned and
// no-throw forms come from the library and end in these or in malloc.
void* operator new(std::size_t size) {
  if (failing) throw std::bad_alloc();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
