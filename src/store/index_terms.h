// Index terms (DBSUBS): field values cut into the terms that key the field
// indexes, the sort tree and find patterns. Text gives capitalised words,
// numbers an order-preserving packed code, dates a three-byte code; as byte
// strings (unsigned, shorter first) terms sort in word, numeric and date order.
//
// Term codes:
// - word: at most 20 characters, the first through IndexHeadMap, the rest
//   through IndexTailMap (so SMITH and smith both give Smith);
// - number: byte 1 is 0x80 + the count of integer digits (leading zeros not
//   counted; at most 0xE3), then the digits two to a byte, high
//   nibble first, each nibble digit + 1, fraction digits up to the last
//   non-zero one, a 0 nibble padding an odd count; zero is 0x80 alone. A
//   negative number gets one more 0 nibble (then the padding rule) and every
//   byte complemented. -0 is zero.
// - date: century (year / 100); (year % 100) * 2 + month / 8; (month % 8) * 32 + day.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumar {

// The two character maps over all 256 CP437 characters: the first letter of
// a word and the rest of it. Characters that cannot be part of a word map to
// a blank; NUL maps to NUL.
extern const std::array<std::uint8_t, 256> IndexHeadMap;
extern const std::array<std::uint8_t, 256> IndexTailMap;

enum class TermKind { None, Words, Number, Date };

// The kind of terms a field type yields: Text and copied Text (1, 11) words;
// Number, Calculation and copied Number (2, 4, 12) numbers; Date and copied
// Date (3, 13) dates; every other type none.
TermKind TermKindOf(int fieldType);

// The comparison operator met with a term (find patterns use it).
enum class TermOperator : std::uint8_t {
    None = 0,
    Less = 1,      // "<" in front
    Greater = 2,   // ">" in front
    Range = 3,     // two dots after the term
    Equal = 4,     // "=" in front
    NotEqual = 5,  // "<>" in front
};

// A value stored as a level of text pieces (the lines of a long text), handed
// over one piece at a time in key order. Pieces join without a separator.
class TermPieces {
  public:
    virtual ~TermPieces() = default;
    // Gives the next piece; false when there is none left.
    virtual bool nextPiece(std::string& piece) = 0;
};

// Reads the terms of one value, one after another. A NUL byte in the value
// reads as a blank.
class TermReader {
  public:
    // Starts reading a value given as text, or piece by piece (the source
    // must outlive the reading), with the term kind of the field type.
    void StartTerms(int fieldType, std::string_view value);
    void StartTerms(int fieldType, TermPieces& pieces);
    // StartTerms of a text read where it is, without a copy: it must stay
    // unchanged until the reading ends.
    void StartTermsIn(int fieldType, std::string_view value);

    // Skips separators, reads an operator, then the next term; afterwards
    // skips blanks and takes two dots as the range operator. False when no
    // term is left (and for a value of a field type without terms).
    bool NextTerm();

    // The term and operator found by the last successful NextTerm.
    const std::string& term() const { return term_; }
    TermOperator op() const { return op_; }

  private:
    static constexpr int kEnd = -1;
    // The characters are read from text_ (the value itself, or buffer_ for a
    // copy or pieces); only at its end are the pieces asked for more.
    int cur();   // the current character, kEnd past the value
    int peek();  // the character after it
    bool refill(std::size_t count);  // at least count characters buffered, if the value has them
    bool rangeAt(int c);             // two dots in a row here (c the current character)

    bool readWord();
    bool readNumber();
    bool readDate();

    TermKind kind_ = TermKind::None;
    std::string buffer_;
    const char* text_ = nullptr;  // characters not yet consumed start at pos_
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    TermPieces* pieces_ = nullptr;
    std::string term_;
    TermOperator op_ = TermOperator::None;
};

// The value's terms joined by single blanks, at most max - 1 characters (the
// last term that does not fit is cut). Operators are left out.
std::string NormaliseValue(int fieldType, std::string_view value, std::size_t max);
std::string NormaliseValue(int fieldType, TermPieces& pieces, std::size_t max);

// A number term as decimal text: "-" for negatives, "0" without integer
// digits, "." before fraction digits. An empty text stays empty.
std::string TermToNumberText(std::string_view term);

// A date term as "MM/DD/YY", with the century in front of the year
// ("MM/DD/CCYY") when it is not 19 or the year is 00. A text whose length is
// not 3 is returned unchanged.
std::string TermToDateText(std::string_view term);

}  // namespace vellumar
