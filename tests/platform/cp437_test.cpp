/*
 * Checks the code page 437 conversions in both directions: single bytes against a table of glyphs,
 * each nonzero byte there and back, and whole strings, where bad or unmappable input turns into a
 * question mark.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace vellumar {
namespace {

TEST(Cp437, GlyphsOfLandmarkBytes) {
    struct Case {
        std::uint8_t byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x0F, U'\u263C'}, {0x10, U'\u25BA'},
        {0x11, U'\u25C4'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
        {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'},
        {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xD9, U'\u2518'},
        {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp437::ToUnicode(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(Cp437, EveryByteButZeroRoundTrips) {
    // insert returns false for a repeated glyph, so the set proves the reverse lookup has one
    // answer. Byte 0 stays out: it shares the space with 0x20.
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        const char32_t g = cp437::ToUnicode(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(g).second) << "glyph shared by byte " << b;
        EXPECT_EQ(cp437::FromUnicode(g), std::optional<std::uint8_t>(b)) << "byte " << b;
    }
    EXPECT_EQ(cp437::FromUnicode(U'\u4E00'), std::nullopt);
    EXPECT_EQ(cp437::FromUnicode(U'\u20AC'), std::nullopt);
}

TEST(Cp437, WholeStrings) {
    EXPECT_EQ(cp437::ToUtf8("\x11\xC4\xC4\xD9"), "◄──┘");
    // The explicit length keeps the embedded zero byte.
    EXPECT_EQ(cp437::ToUtf8(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(cp437::FromUtf8("◄──┘ Größe"),
              "\x11\xC4\xC4\xD9 Gr\x94\xE1"
              "e");
    // No CP437 form, a stray continuation byte and a truncated sequence.
    EXPECT_EQ(cp437::FromUtf8("x€y"), "x?y");
    EXPECT_EQ(cp437::FromUtf8("x\x80y"), "x?y");
    // These two bytes open a three-byte sequence and together give one question mark.
    EXPECT_EQ(cp437::FromUtf8("x\xE2\x94"), "x?");
    // An overlong encoding of '/' is refused.
    EXPECT_EQ(cp437::FromUtf8("\xC0\xAF"), "?");
}

}  // namespace
}  // namespace vellumar
