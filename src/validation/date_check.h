// The date check of typed dates: what a Date field, a date list item or a
// date range limit accepts. A blank text is valid; so is one date of month,
// day and year separated by any non-digit characters (blanks, "/", "-"), a
// range of two dates joined by "..", and, in find mode only, one comparison
// character in front.
#pragma once

#include <string_view>

namespace vellumar {

// True when the text is empty, blank, one date with month 1..12, day 1..31
// and a year of at most 3000 (a two-digit year is taken as written), two such
// dates joined by "..", or, when findMode is set, one date after "<", "=" or
// ">". Comparison characters outside find mode make the text invalid.
bool DateCheck(std::string_view text, bool findMode);

}  // namespace vellumar
