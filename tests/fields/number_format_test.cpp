// Number formats: normal form, rounding and fitting into placements.
#include "fields/number_format.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumar {
namespace {

struct TextCase {
    const char* in;
    const char* out;
};

// Digits, the first point and a minus before the first digit are kept, and leading zeros go. Zeros
// after the point stay, so "0.50" gives ".50", and a text without a digit gives an empty string.
TEST(NormalizeNumberTest, GivesTheNormalForm) {
    const TextCase cases[] = {
        {"007", "7"},
        {"0.50", ".50"},
        {"1,234.5", "1234.5"},
        {"12-3", "123"},
        {" -5 ", "-5"},
        {"5.", "5"},
        {"-.", ""},
        {"abc", ""},
        {"000", "0"},
        {"-00", "-0"},
        {"-", ""},
        {"", ""},
        {"1.2.3", "1.23"},
        {"--5", "-5"},
        {"5-", "5"},
        {".0", ".0"},
        {".", ""},
        {"-0.05", "-.05"},
        {"1 000", "1000"},
        {"$ 12.30", "12.30"},
        // Zero written with a point stays zero.
        {"0.", "0"},
        {"-0.", "-0"},
        {"00.", "0"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, because the number is rewritten in place.
        std::string text = c.in;
        EXPECT_TRUE(NormalizeNumber(text, kNumberCapacity));
        EXPECT_EQ(text, c.out) << "input '" << c.in << "'";
    }
}

// The capacity applies to the result, not the input: "12,345" needs five characters and is left
// untouched at 4, while "0000007" shrinks to one and fits.
TEST(NormalizeNumberTest, RefusesAResultBeyondTheCapacity) {
    std::string text = "12,345";
    EXPECT_FALSE(NormalizeNumber(text, 4));
    EXPECT_EQ(text, "12,345");
    text = "0000007";
    EXPECT_TRUE(NormalizeNumber(text, 1));
    EXPECT_EQ(text, "7");
}

TEST(RoundNumberTest, RoundsHalfUpAndLeavesTheCutDigits) {
    struct Case {
        const char* in;
        int digits;
        const char* out;
    };
    // Only the kept digits change; the digits after them stay for the caller to cut. For
    // "1234.567" with 2 digits the 7 raises the 6, giving "1234.577". The sign is ignored in
    // rounding, so "-9.5" goes away from zero, and negative digits mean no rounding.
    const Case cases[] = {
        {"1234.567", 2, "1234.577"},
        {"1.24", 1, "1.24"},
        {"1.25", 1, "1.35"},
        {"12", 0, "12"},
        {"9.9", 5, "9.9"},
        {"99.96", 1, "100.06"},
        {"-9.5", 0, "-10.5"},
        {"-.95", 1, "-1.05"},
        {"19.5", 0, "20.5"},
        {"0.4", 0, "0.4"},
        {"2.5", -1, "2.5"},
        // A carry out of a number below 1 puts the 1 before the point.
        {".96", 1, "1.06"},
        {".5", 0, "1.5"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_TRUE(RoundNumber(text, kNumberCapacity, c.digits));
        EXPECT_EQ(text, c.out) << "input '" << c.in << "' digits " << c.digits;
    }
}

TEST(RoundNumberTest, RefusesACarryBeyondTheCapacity) {
    std::string text = "9.5";
    // The carry makes "10.5", one character longer than the input, so a capacity of 3 is refused
    // and the text stays as it was.
    EXPECT_FALSE(RoundNumber(text, 3, 0));
    EXPECT_EQ(text, "9.5");
    EXPECT_TRUE(RoundNumber(text, 4, 0));
    EXPECT_EQ(text, "10.5");
}

TEST(FormatNumberTest, FitsNumbersIntoPlacements) {
    struct Case {
        const char* in;
        int width;
        int digits;
        bool allowCut;
        const char* out;
    };
    // With digits of 0 or more, the number is rounded, cut, given commas and set to the right:
    // "1234.567" becomes "1234.577", then "1234.57", then "  1,234.57". Commas are added from the
    // right only while they fit, so nine digits in width 10 get one. Decimals may be lost to the
    // width, but whole digits that do not fit turn the placement into question marks. With digits
    // -1 a text that fits is left as it is, and allowCut decides whether decimals may be dropped.
    const Case cases[] = {
        {"1234.567", 10, 2, false, "  1,234.57"},
        {"-9.5", 10, 0, false, "       -10"},
        {"1234567", 10, 0, false, " 1,234,567"},
        {"123456789", 10, 0, false, "123456,789"},
        {".5", 10, 2, false, "       .50"},
        {"1234567", 6, 0, false, "??????"},
        {"123.456", 5, 2, false, "123.4"},
        {"1234", 3, 2, false, "???"},
        {"3.14159265", 8, -1, true, "3.141592"},
        {"3.14159265", 8, -1, false, "????????"},
        {"12345678.5", 5, -1, true, "?????"},
        {"1,234.5", 10, -1, false, "1,234.5"},
        {"hello", 8, -1, false, "hello"},
        {"abc", 5, -1, false, "abc"},
        {"abc", 5, 2, false, ""},
        {"0.4", 5, 0, false, "    0"},
        {"-0.4", 5, 0, false, "   -0"},  // rounds to zero and keeps its sign
        {"-0.4", 2, 0, false, "-0"},     // exactly the width
        {"99.96", 6, 1, false, " 100.0"},
        {".96", 5, 1, false, "  1.0"},
        {".5", 3, 0, false, "  1"},
        {"-.5", 2, 1, false, "-0"},
        {".5", 1, 1, false, "0"},
        {"-5", 1, 0, false, "?"},
        {"?", 4, 2, false, "????"},
        {"-123456", 8, 0, false, "-123,456"},
        {"-123", 6, 0, false, "  -123"},
        {"1234567", 8, 0, false, "1234,567"},
        {"5", 6, 3, false, " 5.000"},
        {"12345.6", 5, 2, false, "12345"},
        {"1", 4, 200, false, "1.00"},
        {"-0", 4, 1, false, "-0.0"},
        {" 1,000 ", 7, 0, false, "  1,000"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_TRUE(FormatNumber(text, kNumberCapacity, c.width, c.digits, c.allowCut));
        EXPECT_EQ(text, c.out) << "input '" << c.in << "' width " << c.width << " digits "
                               << c.digits << (c.allowCut ? " cut" : "");
    }
}

TEST(FormatNumberTest, RefusesAPlacementWiderThanTheCapacity) {
    std::string text = "12";
    // The result is filled up to the placement's width, so the capacity must be at least 10 here
    // even though the number itself has two digits.
    EXPECT_FALSE(FormatNumber(text, 5, 10, 0, false));
    EXPECT_EQ(text, "12");
    EXPECT_TRUE(FormatNumber(text, 10, 10, 0, false));
    EXPECT_EQ(text, "        12");
}

}  // namespace
}  // namespace vellumar
