#pragma once

#include <string>
#include <string_view>

#include "http/HeaderList.h"

namespace pa::http {

// The request body for a command text: leading and trailing bytes 0x00 to 0x20 dropped, each
// remaining line break (CR LF, lone CR or lone LF) turned into "&"; nothing percent-encoded.
std::string formRequestBody(std::string_view commandText);

// Request line, header lines and the blank line that ends them. Headers whose value is empty (after
// dropping trailing blanks) are left out; a line over 1024 characters is folded at a blank onto a
// continuation line that starts with that blank.
std::string writeRequestHead(std::string_view method, std::string_view target,
                             const HeaderList& headers);

inline constexpr std::size_t kMaxHeaderLineLength = 1024;

}  // namespace pa::http
