// Number formats (FORMAT): the text operations that put decimal number text
// into its normal form, round it, and fit it into a field placement of a
// layout. Numbers are kept as decimal text; these operations never use binary
// arithmetic, so what the user typed is what gets rounded and shown.
// Every operation works in place on a text that fits its capacity and leaves
// the text untouched (returning false) when its result would not fit.
#pragma once

#include <cstddef>
#include <string>

namespace vellumar {

// Capacity of a number text: the longest value a record can hold.
inline constexpr std::size_t kNumberCapacity = 255;

// Digits setting of a placement that asks for no formatting.
inline constexpr int kNoFormatting = -1;

// Puts number text into normal form: at most one leading '-', at most one
// '.', no leading zeros, no other characters, no trailing point. Only zeros
// give "0" ("-0" with a minus); text without a digit becomes empty. Returns
// false (text unchanged) when the result would exceed capacity.
bool NormalizeNumber(std::string& text, std::size_t capacity);

// Rounds normalized number text half up at `digits` places right of the
// decimal point. Digits after the kept part are left in place for the caller
// to cut; a carry out of the first digit puts a '1' in front of the number
// (after its minus). Returns false (text unchanged) when the result would
// exceed capacity; a negative `digits` changes nothing.
bool RoundNumber(std::string& text, std::size_t capacity, int digits);

// Fits a number into a placement `width` characters wide. With digits
// kNoFormatting a text that fits is returned unchanged and a longer one is cut
// (allowCut, when its whole part fits) or becomes question marks. With digits
// >= 0 the number is normalized, rounded, given exactly that many fraction
// digits, grouped with commas while room remains and right-aligned to exactly
// `width` characters; a number that cannot be shown becomes `width` question
// marks, and text without digits stays empty. Returns false (text unchanged)
// when the result would exceed capacity.
bool FormatNumber(std::string& text, std::size_t capacity, int width, int digits, bool allowCut);

}  // namespace vellumar
