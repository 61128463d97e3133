#include "schedule/TomlGuard.h"

#include <cstdio>
#include <vector>

namespace pa::schedule {
namespace {

// Characters that may stand in a bare key (and in numbers, dates and words such as true).
bool keyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The UTF-8 character at the start of bytes: its code point and length; nothing when the bytes
// are not UTF-8 there.
struct Character {
  char32_t code;
  std::size_t length;
};
std::optional<Character> decodeUtf8(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3
                                      : (first >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > bytes.size()) return std::nullopt;
  char32_t code = length == 1 ? first : first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  return Character{code, length};
}

std::string codePointName(char32_t code) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return name;
}

// Reads the document once, left to right, as a TOML reader's lexer would: texts (the four kinds)
// and comments are passed over whole, so that neither a dot nor a bracket inside them counts.
class Guard {
 public:
  Guard(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

  GuardedToml run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = copied_ = 3;  // a byte order mark
    while (at_ < text_.size() && !result_.fault) {
      const char c = text_[at_];
      if (c == '\n') {
        step();
        newLine();
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') step();
      } else if (c == '"' || c == '\'') {
        quoted(c);
        lineStart_ = false;
      } else if (c == '.') {
        ++dots_;
        if (header_ > 0) ++headerDots_;
        checkDepth();
        step();
      } else if (keyCharacter(c) || blank(c) || c == '\r') {
        if (!blank(c) && c != '\r') lineStart_ = false;
        step();
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        beyondAscii("outside quotes, where TOML allows only ASCII (a key of other characters goes "
                    "in quotes)");
      } else {
        punctuation(c);
        step();
      }
    }
    if (!result_.fault && rewritten_) result_.text = *rewritten_ + std::string(text_.substr(copied_));
    if (result_.fault) result_.text.reset();
    return std::move(result_);
  }

 private:
  // Anything else ends a key: "=" hands its dots on to the value, brackets and braces open and
  // close levels, each holding the dots of the key whose value it is.
  void punctuation(char c) {
    if (c == '[' && lineStart_ && open_.empty() && header_ == 0) {
      // A table's header: [name], or [[name]] for a list of tables.
      header_ = 1;
      headerDots_ = 0;
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '[') {
        step();
        header_ = 2;
      }
      headerList_ = header_ == 2;
      tableDepth_ = 0;
    } else if (c == ']' && header_ > 0) {
      if (--header_ == 0) {
        tableDepth_ = headerDots_ + (headerList_ ? 2 : 1);
        checkDepth();  // the table's keys are one deeper
      }
    } else if (c == '=' && header_ == 0) {
      valueDots_ = dots_;
    } else if (c == '[' || c == '{') {
      open_.push_back(valueDots_);
      openDots_ += valueDots_;
      valueDots_ = 0;
      checkDepth();
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      openDots_ -= open_.back();
      open_.pop_back();
      valueDots_ = 0;
    } else if (c == ',') {
      valueDots_ = 0;
    }
    dots_ = 0;
    lineStart_ = false;
  }

  void newLine() {
    dots_ = 0;
    if (open_.empty()) valueDots_ = 0;
    lineStart_ = true;
  }

  // The depth where the scan stands: the table's, the open lists and inline tables with the keys
  // that hold them, and the keys of the one being read.
  void checkDepth() {
    const long long depth =
        header_ > 0 ? headerDots_ + header_
                    : tableDepth_ + 1 + static_cast<long long>(open_.size()) + openDots_ +
                          valueDots_ + dots_;
    if (depth > maxDepth_) {
      fail("keys, tables and lists are nested more than " + std::to_string(maxDepth_) +
           " deep here (a schedule needs four)");
    }
  }

  // The character beyond ASCII where the scan stands is not for the parser: a fault naming it.
  void beyondAscii(const std::string& where) {
    const std::optional<Character> character = decodeUtf8(text_.substr(at_, 4));
    fail((character ? codePointName(character->code) : std::string("a byte that is not UTF-8")) +
         " " + where);
  }

  void fail(std::string message) { result_.fault = TomlFault{{line_, column_}, std::move(message)}; }

  // A text in quotes: "...", '...', """...""" or '''...''' (whose closing quotes may be followed
  // by up to two more of the same, which belong to the text). An escape in "..." and """..."""
  // takes the character after it along. A one-line text ends at the end of its line at the latest.
  void quoted(char quote) {
    const std::string_view three = quote == '"' ? "\"\"\"" : "'''";
    const bool multiLine = text_.substr(at_, 3) == three;
    for (int i = 0; i < (multiLine ? 3 : 1); ++i) step();
    while (at_ < text_.size() && !result_.fault) {
      const char c = text_[at_];
      if (c == '\\' && quote == '"') {
        step();
        escaped(multiLine);
        continue;
      }
      if (c == '\n' && !multiLine) return;
      if (c == quote) {
        if (!multiLine) {
          step();
          return;
        }
        if (text_.substr(at_, 3) == three) {
          for (int i = 0; i < 3; ++i) step();
          for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) step();
          return;
        }
      }
      step();
    }
  }

  // What follows a backslash in "..." or """...""": an escape's character, or in """...""" a
  // line-ending backslash, with the blanks and line ends it passes over.
  void escaped(bool multiLine) {
    if (at_ >= text_.size()) return;
    if (static_cast<unsigned char>(text_[at_]) >= 0x80)
      return beyondAscii("after a backslash, which escapes no such character");
    if (!multiLine || (!blank(text_[at_]) && text_[at_] != '\r' && text_[at_] != '\n')) {
      step();
      return;
    }
    while (at_ < text_.size() && (blank(text_[at_]) || text_[at_] == '\r' || text_[at_] == '\n'))
      step();
    if (at_ >= text_.size() || static_cast<unsigned char>(text_[at_]) < 0x80) return;
    const std::optional<Character> character = decodeUtf8(text_.substr(at_, 4));
    if (!character) return;  // the parser refuses what is not UTF-8 before it tests it
    // The first character the backslash leads to: handed over as its escape.
    if (!rewritten_) rewritten_.emplace();
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(character->code));
    rewritten_->append(text_.substr(copied_, at_ - copied_));
    rewritten_->append(escape);
    for (std::size_t i = 0; i < character->length; ++i) step();
    copied_ = at_;
  }

  // One byte on, keeping count of lines and columns (columns count characters: a UTF-8
  // continuation byte does not start one).
  void step() {
    const auto byte = static_cast<unsigned char>(text_[at_++]);
    if (byte == '\n') {
      ++line_;
      column_ = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column_;
    }
  }

  std::string_view text_;
  const int maxDepth_;
  std::size_t at_ = 0;
  int line_ = 1, column_ = 1;
  bool lineStart_ = true;
  int header_ = 0;  // inside a header's brackets: how many are open
  bool headerList_ = false;
  long long headerDots_ = 0;
  long long tableDepth_ = 0;     // the depth of the table the last header opened
  std::vector<long long> open_;  // the lists and inline tables open: the dots of each one's key
  long long openDots_ = 0;       // their sum
  long long valueDots_ = 0;      // the dots of the key whose value is being read
  long long dots_ = 0;           // the dots of the key being read
  std::optional<std::string> rewritten_;  // the text handed over so far, once it differs
  std::size_t copied_ = 0;                // how much of the document it holds
  GuardedToml result_;
};

}  // namespace

GuardedToml guardToml(std::string_view document, int maxDepth) {
  return Guard(document, maxDepth).run();
}

}  // namespace pa::schedule
