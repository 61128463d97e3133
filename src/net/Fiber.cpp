// A jump from one stack to another is what the fortified longjmp takes for a corrupted stack and
// stops the program for; fibers jump between stacks by design.
#undef _FORTIFY_SOURCE

// The runtime's per-thread record of the exceptions being handled (the C++ ABI's
// __cxa_eh_globals) is swapped with each fiber. Its layout is known only where the record is the
// chain of caught exceptions and the count of uncaught ones; ARM's EHABI, for one, adds a third
// field, which a fiber would share with every other.
#if !(defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#error "Fiber: the layout of this target's exception record (__cxa_eh_globals) is not known"
#endif

#include "net/Fiber.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <setjmp.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PA_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PA_FIBER_ASAN 1
#endif
#endif
#ifdef PA_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace pa::net {
namespace {

thread_local Fiber* running = nullptr;

struct ExceptionRecord {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

[[noreturn]] void contractBroken(const char* what) {
  std::fprintf(stderr, "Fiber: %s\n", what);
  std::abort();
}

}  // namespace

Fiber* Fiber::current() { return running; }

Fiber::~Fiber() {
  unwind();
  releasePlatform();
}

void Fiber::resume() {
  if (state_ == State::Finished) contractBroken("a fiber that has ended was resumed");
  if (state_ == State::Running) contractBroken("a running fiber was resumed");
  if (state_ == State::New) {
    thread_ = std::this_thread::get_id();
  } else if (thread_ != std::this_thread::get_id()) {
    contractBroken("a fiber was resumed on a thread other than its own");
  }
  Fiber* const resumer = running;
  running = this;
  state_ = State::Running;
  swapExceptionRecord();
  switchIn();
  swapExceptionRecord();
  running = resumer;
  if (state_ == State::Running) state_ = State::Suspended;
}

void Fiber::suspend() {
  Fiber* const self = running;
  if (self == nullptr) contractBroken("suspend() was called outside a fiber");
  if (self->unwinding_) throw Unwinding{};
  self->switchOut();
  if (self->unwinding_) throw Unwinding{};
}

void Fiber::unwind() {
  if (state_ != State::Suspended) return;
  unwinding_ = true;
  resume();  // every suspend() throws now: the fiber can only end
}

void Fiber::runBody() {
  try {
    body_();
  } catch (const Unwinding&) {
    // unwound to its first frame
  } catch (...) {
    std::terminate();
  }
  state_ = State::Finished;
}

void Fiber::swapExceptionRecord() {
  auto* record = reinterpret_cast<ExceptionRecord*>(abi::__cxa_get_globals());
  std::swap(record->caughtExceptions, caughtExceptions_);
  std::swap(record->uncaughtExceptions, uncaughtExceptions_);
}

#ifdef _WIN32

struct Fiber::Platform {
  void* fiber = nullptr;
  void* caller = nullptr;
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), platform_(new Platform) {
  // The system reserves the stack and commits its pages as they are first touched.
  platform_->fiber = ::CreateFiberEx(0, stackBytes, FIBER_FLAG_FLOAT_SWITCH,
                                     [](void*) { Fiber::enter(); }, nullptr);
  if (platform_->fiber == nullptr) {
    delete platform_;
    throw std::bad_alloc();
  }
}

void Fiber::releasePlatform() {
  ::DeleteFiber(platform_->fiber);
  delete platform_;
}

// Only a fiber can switch to a fiber: the thread becomes one for as long as the fiber runs. It is
// not kept one in a thread_local, whose destructor MinGW's runtime may crash running at thread end.
void Fiber::switchIn() {
  const bool wasFiber = ::IsThreadAFiber() != FALSE;
  if (wasFiber) {
// GCC 12 takes the header's inline read of the thread's block for an access out of bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    platform_->caller = ::GetCurrentFiber();
#pragma GCC diagnostic pop
  } else {
    platform_->caller = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (platform_->caller == nullptr) std::terminate();  // no memory for a few bytes
  }
  ::SwitchToFiber(platform_->fiber);
  if (!wasFiber) ::ConvertFiberToThread();
}

void Fiber::switchOut() { ::SwitchToFiber(platform_->caller); }

void Fiber::enter() {
  Fiber* const self = running;
  self->runBody();
  ::SwitchToFiber(self->platform_->caller);  // never resumed again
}

#else

// The first entry goes through a ucontext, which sets up the new stack; every switch after it is a
// _setjmp/_longjmp pair, which saves a few registers and makes no system call.
struct Fiber::Platform {
  void* mapping = nullptr;
  std::size_t mappedBytes = 0;
  void* stack = nullptr;  // the usable part, above the guard
  std::size_t stackBytes = 0;
  ucontext_t start{};
  jmp_buf fiberJump{};   // where the fiber suspended
  jmp_buf callerJump{};  // where resume() was called
  bool started = false;
#ifdef PA_FIBER_ASAN
  // AddressSanitizer is told of every switch, so that it checks the right stack.
  void* callerFakeStack = nullptr;
  void* fiberFakeStack = nullptr;
  const void* callerStack = nullptr;
  std::size_t callerStackBytes = 0;
#endif
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), platform_(new Platform) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  Platform& p = *platform_;
  p.stackBytes = (stackBytes + page - 1) / page * page;
  p.mappedBytes = p.stackBytes + page;
  // Pages are taken as they are first touched: a command uses a few of them.
  p.mapping = ::mmap(nullptr, p.mappedBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p.mapping == MAP_FAILED || ::mprotect(p.mapping, page, PROT_NONE) != 0 ||
      ::getcontext(&p.start) != 0) {
    if (p.mapping != MAP_FAILED) ::munmap(p.mapping, p.mappedBytes);
    delete platform_;
    throw std::bad_alloc();
  }
  p.stack = static_cast<char*>(p.mapping) + page;
#ifdef PA_FIBER_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p.stack, p.stackBytes);  // an earlier stack may have been here
#endif
  p.start.uc_stack.ss_sp = p.stack;
  p.start.uc_stack.ss_size = p.stackBytes;
  p.start.uc_link = nullptr;
  ::makecontext(&p.start, &Fiber::enter, 0);
}

void Fiber::releasePlatform() {
  ::munmap(platform_->mapping, platform_->mappedBytes);
  delete platform_;
}

void Fiber::switchIn() {
  Platform& p = *platform_;
#ifdef PA_FIBER_ASAN
  __sanitizer_start_switch_fiber(&p.callerFakeStack, p.stack, p.stackBytes);
#endif
  if (_setjmp(p.callerJump) == 0) {
    if (!p.started) {
      p.started = true;
      ::setcontext(&p.start);
      std::terminate();  // setcontext returns only when it failed
    }
    _longjmp(p.fiberJump, 1);
  }
#ifdef PA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(p.callerFakeStack, nullptr, nullptr);
#endif
}

void Fiber::switchOut() {
  Platform& p = *platform_;
#ifdef PA_FIBER_ASAN
  __sanitizer_start_switch_fiber(&p.fiberFakeStack, p.callerStack, p.callerStackBytes);
#endif
  if (_setjmp(p.fiberJump) == 0) _longjmp(p.callerJump, 1);
#ifdef PA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(p.fiberFakeStack, &p.callerStack, &p.callerStackBytes);
#endif
}

void Fiber::enter() {
  Fiber* const self = running;
  Platform& p = *self->platform_;
#ifdef PA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &p.callerStack, &p.callerStackBytes);
#endif
  self->runBody();
#ifdef PA_FIBER_ASAN
  __sanitizer_start_switch_fiber(nullptr, p.callerStack, p.callerStackBytes);  // this stack is done
#endif
  _longjmp(p.callerJump, 1);  // never resumed again
}

#endif

}  // namespace pa::net
