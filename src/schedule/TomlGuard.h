#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "schedule/Schedule.h"

namespace pa::schedule {

// What the TOML parser must not be given, found before it parses a document:
// - nesting deeper than a limit: the parser builds (and frees) a document by recursion, one call
//   per level, so "a.a.a....= 1" with a hundred thousand keys, or as many [ or { inside one
//   another, would overflow the stack of whoever reads it. Counted: each key of a dotted key and
//   of a table's header ([a.b] is two deep, [[a.b]] three: the list and its table), each list ([)
//   and inline table ({) inside another. A value with dots (1.5) counts as a dotted key would, so
//   the count is never below the document's real depth;
// - a character beyond ASCII where TOML allows none (outside texts and comments, or after a
//   backslash in a text), which the parser's test for blanks does not handle for every character
//   (its behaviour is then undefined).
// A character beyond ASCII that starts a """text""" line after a line-ending backslash is valid
// TOML that the parser tests the same way: it is handed to the parser as its escape (\UXXXXXXXX),
// which reads as the same text.

struct TomlFault {
  Position at;
  std::string message;
};

struct GuardedToml {
  std::optional<TomlFault> fault;  // the first; nothing to parse when there is one
  std::optional<std::string> text;  // the text to parse, when it differs from the document
};

GuardedToml guardToml(std::string_view document, int maxDepth);

}  // namespace pa::schedule
