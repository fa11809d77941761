#include "tools/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumar {
namespace {

TEST(TextEncoding, PrintableCharactersConvertBothWays) {
    // é 0x82, ü 0x81, ß 0xE1, ½ 0xAB, box corner 0xD9, no-break space 0xFF.
    const std::string utf8 = "Caf\u00E9 M\u00FCller Stra\u00DFe \u00BD \u2518\u00A0";
    const std::string cp437 = "Caf\x82 M\x81ller Stra\xE1" "e \xAB \xD9\xFF";
    const Cp437Text in = Utf8ToCp437(utf8);
    EXPECT_TRUE(in.problems.empty());
    EXPECT_EQ(in.bytes, cp437);
    EXPECT_EQ(Cp437ToUtf8(cp437), utf8);
}

TEST(TextEncoding, ControlBytesPassUnchangedNeverAsGlyphs) {
    const std::string controls = "a\tb\r\nc\x11" "d\x7F" "e\x01";
    EXPECT_EQ(Cp437ToUtf8(controls), controls);
    const Cp437Text in = Utf8ToCp437(controls);
    EXPECT_TRUE(in.problems.empty());
    EXPECT_EQ(in.bytes, controls);
    // The glyphs the screen shows for control bytes are not read back as them:
    // "◄" is no hard return.
    const Cp437Text glyph = Utf8ToCp437("x\u25C4");
    ASSERT_EQ(glyph.problems.size(), 1u);
    EXPECT_EQ(glyph.bytes, std::string("x") + UnmappedMark);
}

TEST(TextEncoding, ProblemsNameLineAndColumnInCharacters) {
    // Line 2: "é€": the euro sign is the second character, after a two-byte one.
    const Cp437Text in = Utf8ToCp437("abc\n\u00E9\u20AC,x\r\n\xC3(\n\u4E2D");
    ASSERT_EQ(in.problems.size(), 3u);
    EXPECT_EQ(FormatProblem("in.csv", in.problems[0]), "in.csv:2:2: U+20AC has no code page 437 form");
    EXPECT_EQ(FormatProblem("in.csv", in.problems[1]), "in.csv:3:1: not UTF-8");
    EXPECT_EQ(FormatProblem("in.csv", in.problems[2]), "in.csv:4:1: U+4E2D has no code page 437 form");
    EXPECT_EQ(in.bytes, std::string("abc\n\x82") + UnmappedMark + ",x\r\n" + UnmappedMark + "(\n" + UnmappedMark);
}

TEST(TextEncoding, ByteOrderMarkAtTheStartIsDropped) {
    EXPECT_EQ(Utf8ToCp437("\xEF\xBB\xBFok").bytes, "ok");
    EXPECT_EQ(Utf8ToCp437("ok\xEF\xBB\xBF").problems.size(), 1u);
    EXPECT_EQ(Utf8ToCp437(std::string("a\0b", 3)).problems.size(), 1u);
}

TEST(TextEncoding, PiecesCutInsideACharacterConvertAsOne) {
    const std::string utf8 = "x\u00E9y\u20ACz";
    for (std::size_t cut = 0; cut <= utf8.size(); ++cut) {
        Utf8Decoder d;
        std::string out;
        d.Feed(utf8.substr(0, cut), out);
        d.Feed(utf8.substr(cut), out);
        d.Finish(out);
        EXPECT_EQ(out, std::string("x\x82y") + UnmappedMark + "z") << cut;
        ASSERT_EQ(d.problems().size(), 1u) << cut;
        EXPECT_EQ(d.problems()[0].column, 4u) << cut;
    }
    // A character cut off by the end of the text is reported.
    Utf8Decoder d;
    std::string out;
    d.Feed("a\xE2\x82", out);
    d.Finish(out);
    ASSERT_EQ(d.problems().size(), 1u);
    EXPECT_TRUE(d.problems()[0].malformed);
}

}  // namespace
}  // namespace vellumar
