// UTF-8 at the edges of the text formats. Inside, every text is code page
// 437; files written for or read from other programs may be UTF-8 instead.
// Only the printable part of the code page is converted (0x20..0x7E and
// 0x80..0xFF, each to the glyph the terminal shows for it); the control bytes
// 0x01..0x1F and 0x7F (CR, LF, tab, the hard-return mark 0x11 ...) pass
// through unchanged both ways and are never read or written as glyphs.
//
// Promises. Nothing is replaced silently: every character of a UTF-8 text
// that has no code page 437 form (or a byte sequence that is not UTF-8, or a
// NUL) is reported with its line and column, 1-based and counted in
// characters; the conversion puts the byte UnmappedMark in its place, which
// no converted text holds otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar {

// Stands in the converted text for a character that had no code page 437 form.
inline constexpr char UnmappedMark = '\0';

struct EncodingProblem {
    std::size_t line = 1;    // 1-based; a line ends after each LF
    std::size_t column = 1;  // 1-based, in characters
    char32_t character = 0;  // the code point; 0 for bytes that are no UTF-8
    bool malformed = false;  // the bytes are not UTF-8
};

struct Cp437Text {
    std::string bytes;
    std::vector<EncodingProblem> problems;
};

// UTF-8 to code page 437; a byte order mark at the very start is dropped.
Cp437Text Utf8ToCp437(std::string_view utf8);

// Code page 437 to UTF-8 (every byte has a form).
std::string Cp437ToUtf8(std::string_view cp437);

// "FILE:LINE:COLUMN: U+20AC has no code page 437 form" or
// "FILE:LINE:COLUMN: not UTF-8".
std::string FormatProblem(std::string_view file, const EncodingProblem& problem);

// Converts a text in pieces as it streams past, keeping line and column
// across the pieces (a character cut between two pieces is completed by the
// next one). Finish() converts what is left of an unfinished character.
class Utf8Decoder {
  public:
    // Appends the code page 437 form of the bytes to `out`.
    void Feed(std::string_view utf8, std::string& out);
    void Finish(std::string& out);
    const std::vector<EncodingProblem>& problems() const { return problems_; }

  private:
    void character(std::string_view bytes, std::string& out);
    std::string pending_;
    bool atStart_ = true;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
    std::vector<EncodingProblem> problems_;
};

}  // namespace vellumar
