// Code page 437 and Unicode: the glyph of every byte, and the way back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumar::cp437 {

// The Unicode code point shown for a CP437 byte (0x00 shows as a blank).
char32_t ToUnicode(std::uint8_t byte);

// The CP437 byte for a code point, if it has one.
std::optional<std::uint8_t> FromUnicode(char32_t cp);

// Whole strings: CP437 bytes to UTF-8, and UTF-8 to CP437 (characters without
// a CP437 form become '?').
std::string ToUtf8(std::string_view cp437);
std::string FromUtf8(std::string_view utf8);

// Decodes the UTF-8 character at pos and moves pos past it; nothing for a
// malformed or overlong sequence (pos then skips the bad bytes).
std::optional<char32_t> DecodeUtf8(std::string_view utf8, std::size_t& pos);

}  // namespace vellumar::cp437
