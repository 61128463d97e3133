#pragma once

#include <optional>
#include <string>

namespace pa::fleet {

// Why a text cannot go to the device as it stands, in words that an error line or a note beside
// the text's box can show; nothing when it can. Each check is of its own, so that a front end can
// let the operator send what the code page lacks as "?" after all.

// A text to speak that is empty ("nothing to speak") or holds nothing but blanks and controls,
// which the device would trim to nothing ("nothing to speak but blanks").
std::optional<std::string> emptyTextRefusal(const std::string& text);

// A phone number that is empty or nothing but blanks: "no number".
std::optional<std::string> emptyNumberRefusal(const std::string& phone);

// A text (UTF-8) with characters Windows-1252 lacks, or bytes that are not UTF-8: "the device
// cannot receive U+039A "Κ" (character 1), ...", each named by its code point and where it stands
// (the character itself too, unless it would not show as one), ten at most and then how many more.
std::optional<std::string> unsendableRefusal(const std::string& text);

// The first refusal a text to speak meets, as a front end without a lossy choice shows it:
// emptyTextRefusal's, else unsendableRefusal's.
std::optional<std::string> speakRefusal(const std::string& text);

}  // namespace pa::fleet
