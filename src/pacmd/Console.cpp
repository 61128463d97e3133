#include "pacmd/Console.h"

#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "text/WideCommandLine.h"
#include "text/WideText.h"
#include <mutex>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>
#endif

namespace pa::pacmd {
namespace {

// The longest answer read from the terminal; what is typed beyond it is not read.
constexpr std::size_t kMaxAnswer = 4096;

}  // namespace

#ifdef _WIN32

namespace {

using text::utf8ToWide;

// The arguments as the user typed them, without the program's name.
std::vector<std::string> wideArguments() {
  std::vector<std::string> words = text::wideCommandLine();
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// Length of the longest prefix of bytes that does not end inside a UTF-8 sequence.
std::size_t completeUtf8Prefix(const std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Writes UTF-8 text to a console window as the characters it stands for (the console would
// otherwise read the bytes in its own code page).
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    pending_.append(data, static_cast<std::size_t>(size));
    if (pending_.find('\n') != std::string::npos) sync();
    return size;
  }
  int sync() override {
    const std::size_t complete = completeUtf8Prefix(pending_);
    if (complete == 0) return 0;
    const std::wstring wide = utf8ToWide(std::string_view(pending_.data(), complete));
    DWORD written = 0;
    const bool ok = ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()),
                                    &written, nullptr) != 0;
    pending_.erase(0, complete);
    return ok ? 0 : -1;
  }

 private:
  HANDLE console_;
  std::string pending_;
};

// The stream for one standard handle: a console buffer for a console window, else the C++
// stream over the C stream, switched to binary so that LF stays LF and CR LF stays CR LF.
class StandardStream {
 public:
  StandardStream(DWORD handleId, std::FILE* file, std::ostream& standard) : stream_(nullptr) {
    const HANDLE handle = ::GetStdHandle(handleId);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
      console_ = std::make_unique<ConsoleBuffer>(handle);
      stream_.rdbuf(console_.get());
      target_ = &stream_;
    } else {
      ::_setmode(::_fileno(file), _O_BINARY);
      target_ = &standard;
    }
  }
  ~StandardStream() { target_->flush(); }
  std::ostream& stream() { return *target_; }

 private:
  std::unique_ptr<ConsoleBuffer> console_;
  std::ostream stream_;
  std::ostream* target_ = nullptr;
};

}  // namespace

struct Console::Streams {
  StandardStream out{STD_OUTPUT_HANDLE, stdout, std::cout};
  StandardStream err{STD_ERROR_HANDLE, stderr, std::cerr};
};

// Standard input is read as bytes, as on POSIX: a CR LF stays CR LF.
Console::Console(int, char**) : arguments_(wideArguments()), streams_(std::make_unique<Streams>()) {
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

std::ostream& Console::out() { return streams_->out.stream(); }
std::ostream& Console::err() { return streams_->err.stream(); }

#else

// POSIX passes the arguments as the bytes typed (UTF-8) and writes bytes as they are.
struct Console::Streams {};

// A write to a closed pipe ("pacmd ... | true") and a write past the file-size limit (ulimit -f)
// would end pacmd by a signal, without a word and with a record line half written: ignored, the
// write fails instead, and pacmd says what was lost and exits 74.
Console::Console(int argc, char** argv)
    : arguments_(argv + (argc > 0 ? 1 : 0), argv + argc), streams_(std::make_unique<Streams>()) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

std::ostream& Console::out() { return std::cout; }
std::ostream& Console::err() { return std::cerr; }

#endif

Console::~Console() = default;

#ifdef _WIN32

bool standardInputIsTerminal() { return ::_isatty(::_fileno(stdin)) != 0; }
bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

std::optional<std::string> askOnTerminal(const std::string& question) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return std::nullopt;
  const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    ::CloseHandle(input);
    return std::nullopt;
  }
  const std::wstring wide = utf8ToWide(question);
  DWORD count = 0;
  ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &count, nullptr);
  std::wstring line;
  wchar_t piece[256];
  while (line.find(L'\n') == std::wstring::npos && line.size() < kMaxAnswer &&
         ::ReadConsoleW(input, piece, 256, &count, nullptr) && count > 0) {
    line.append(piece, count);
  }
  ::CloseHandle(output);
  ::CloseHandle(input);
  line = line.substr(0, line.find_first_of(L"\r\n"));
  return text::wideToUtf8(line);
}

#else

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }
bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::optional<std::string> askOnTerminal(const std::string& question) {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return std::nullopt;
  for (std::size_t done = 0; done < question.size();) {
    const ssize_t written = ::write(terminal, question.data() + done, question.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  std::string line;
  for (char c; line.size() < kMaxAnswer;) {
    const ssize_t read = ::read(terminal, &c, 1);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {  // Ctrl-D: no answer, which is no; the next output starts on a line of its own
      if (::write(terminal, "\n", 1) < 0) break;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  ::close(terminal);
  return line;
}

#endif

#ifdef _WIN32

// The console calls its handler on a thread of its own: the watch calls onInterrupt there.
namespace {
std::mutex watchMutex;
std::function<void()>* watchTarget = nullptr;
HANDLE watchEnded = nullptr;  // set when the watch ends, so a close event may let the process go

BOOL WINAPI onConsoleEvent(DWORD event) {
  std::function<void()>* target = nullptr;
  {
    std::lock_guard lock(watchMutex);
    target = watchTarget;
  }
  if (target == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      (*target)();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      (*target)();
      (*target)();
      ::WaitForSingleObject(watchEnded, 4500);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

struct InterruptWatch::State {
  std::function<void()> onInterrupt;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::function<void()>)
    : state_(std::make_unique<State>(State{std::move(onInterrupt)})) {
  std::lock_guard lock(watchMutex);
  watchEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watchTarget = &state_->onInterrupt;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard lock(watchMutex);
  watchTarget = nullptr;
  if (watchEnded != nullptr) ::SetEvent(watchEnded);
}

#else

// A signal handler may do next to nothing: it writes one byte to a pipe, and a thread of the
// watch's own reads it and calls onInterrupt.
namespace {
int interruptPipe[2] = {-1, -1};
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterruptSignal(int signal) {
  const int saved = errno;
  const char byte = signal == SIGHUP ? 'h' : 'i';
  [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

struct InterruptWatch::State {
  std::thread reader;
  struct sigaction previous[std::size(kWatchedSignals)] = {};
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::function<void()> onReload) {
  if (::pipe2(interruptPipe, O_CLOEXEC) != 0) return;  // the signals keep ending the process
  auto state = std::make_unique<State>();
  try {
    state->reader = std::thread([fd = interruptPipe[0], onInterrupt = std::move(onInterrupt),
                                 onReload = std::move(onReload)] {
      for (char byte = 0;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 'q') return;
        if (byte == 'h' && onReload) {
          onReload();
        } else {
          onInterrupt();
        }
      }
    });
  } catch (const std::system_error&) {
    ::close(interruptPipe[0]);
    ::close(interruptPipe[1]);
    return;
  }
  struct sigaction action {};
  action.sa_handler = onInterruptSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
    ::sigaction(kWatchedSignals[i], &action, &state->previous[i]);
  state_ = std::move(state);
}

InterruptWatch::~InterruptWatch() {
  if (!state_) return;
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
    ::sigaction(kWatchedSignals[i], &state_->previous[i], nullptr);
  const char quit = 'q';
  [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &quit, 1);
  state_->reader.join();
  ::close(interruptPipe[0]);
  ::close(interruptPipe[1]);
}

#endif

}  // namespace pa::pacmd
