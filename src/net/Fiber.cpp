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
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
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

// Not kept in a thread_local, whose destructor MinGW's runtime may crash running at thread end:
// the loop that runs fibers holds one for as long as it runs.
Fiber::ThreadHost::ThreadHost() {
  if (::IsThreadAFiber() == FALSE) {
    converted_ = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH) != nullptr;
  }
}

Fiber::ThreadHost::~ThreadHost() {
  if (converted_) ::ConvertFiberToThread();
}

// Only a fiber can switch to a fiber: a thread that is not one yet (no ThreadHost) becomes one for
// as long as the fiber runs.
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

// The system places and grows the stack itself.
void Fiber::markStack() {}
std::size_t Fiber::stackUsed() const { return 0; }

void Fiber::enter() {
  Fiber* const self = running;
  self->runBody();
  ::SwitchToFiber(self->platform_->caller);  // never resumed again
}

#else

Fiber::ThreadHost::ThreadHost() = default;
Fiber::ThreadHost::~ThreadHost() = default;

// The first entry goes through a ucontext, which sets up the new stack; every switch after it is a
// _setjmp/_longjmp pair, which saves a few registers and makes no system call.
struct Fiber::Platform {
  void* mapping = nullptr;  // the guard, then the stack
  std::size_t mappedBytes = 0;
  std::size_t guardBytes = 0;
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

namespace {

// A fiber that overruns its stack faults in the guard below it. The report needs a stack of its
// own to run on (the fiber's is used up): each thread that runs fibers gets an alternate signal
// stack, unless it has one already.
class AlternateSignalStack {
 public:
  AlternateSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    bytes_ = std::max<std::size_t>(64 * 1024, SIGSTKSZ);
    void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (memory == MAP_FAILED) return;  // then an overrun ends the program unreported
    stack_t mine{};
    mine.ss_sp = memory;
    mine.ss_size = bytes_;
    if (::sigaltstack(&mine, nullptr) != 0) {
      ::munmap(memory, bytes_);
      return;
    }
    memory_ = memory;
  }
  ~AlternateSignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, bytes_);
  }
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
};

struct sigaction faultActionBefore{};

void writeError(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t written = ::write(STDERR_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

struct Fiber::OverrunReport {
  // Once per process: the handler of faults; once per thread: its signal stack.
  static void prepareThread();
  static void onFault(int signal, siginfo_t* info, void* context);
};

// Runs on the alternate stack, so only calls that are safe in a signal handler.
void Fiber::OverrunReport::onFault(int signal, siginfo_t* info, void* context) {
  const Fiber* const fiber = running;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (fiber != nullptr && info->si_code > 0) {
    const auto guard = reinterpret_cast<std::uintptr_t>(fiber->platform_->mapping);
    if (address >= guard && address - guard < fiber->platform_->guardBytes) {
      writeError(program_invocation_short_name);
      writeError(": a fiber overran its stack\n");
      std::abort();
    }
  }
  // Any other fault is handled as it was before: the handler that was there (or the system's),
  // which takes the fault again when this returns, or the signal once more when it was sent.
  (void)context;
  ::sigaction(signal, &faultActionBefore, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

void Fiber::OverrunReport::prepareThread() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action{};
    action.sa_sigaction = &OverrunReport::onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &faultActionBefore);
  });
  thread_local AlternateSignalStack alternateStack;
}

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), platform_(new Platform) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  Platform& p = *platform_;
  p.stackBytes = (stackBytes + page - 1) / page * page;
  p.guardBytes = (kGuardBytes + page - 1) / page * page;
  p.mappedBytes = p.guardBytes + p.stackBytes;
  // Pages are taken as they are first touched: a command uses a few of them, and the guard none.
  p.mapping = ::mmap(nullptr, p.mappedBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p.mapping == MAP_FAILED || ::mprotect(p.mapping, p.guardBytes, PROT_NONE) != 0 ||
      ::getcontext(&p.start) != 0) {
    if (p.mapping != MAP_FAILED) ::munmap(p.mapping, p.mappedBytes);
    delete platform_;
    throw std::bad_alloc();
  }
  p.stack = static_cast<char*>(p.mapping) + p.guardBytes;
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

namespace {

constexpr unsigned char kStackMark = 0xA5;

}  // namespace

void Fiber::markStack() {
  if (state_ != State::New) return;
  std::memset(platform_->stack, kStackMark, platform_->stackBytes);
}

// Reads the whole stack, parts of which the sanitizer may have marked as left by a frame.
#ifdef PA_FIBER_ASAN
__attribute__((no_sanitize("address")))
#endif
std::size_t Fiber::stackUsed() const {
  const auto* bytes = static_cast<const volatile unsigned char*>(platform_->stack);
  std::size_t untouched = 0;  // from the bottom up: the stack grows down
  while (untouched < platform_->stackBytes && bytes[untouched] == kStackMark) ++untouched;
  return platform_->stackBytes - untouched;
}

void Fiber::switchIn() {
  Platform& p = *platform_;
  if (!p.started) OverrunReport::prepareThread();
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
