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
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pa::pacmd {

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
  while (line.find(L'\n') == std::wstring::npos && line.size() < 4096 &&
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
  for (char c; line.size() < 4096;) {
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

}  // namespace pa::pacmd
