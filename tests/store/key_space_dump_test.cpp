/*
 * Builds small store images in memory, dumps them and compares the text line by line. An image is
 * turned into a block file, DumpStore walks it, and the result carries the text along with a
 * success flag, a message and the block at fault. The forms of single components and values are
 * checked directly, without an image.
 */
#include "store/key_space_dump.h"

#include <gtest/gtest.h>

#include "store/store_image.h"

namespace vellumar {
namespace {

using namespace vellumar::testing;

DumpResult Dump(const Image& image) {
    MemoryBlockFile file = FileOfImage(image.bytes());
    return DumpStore(file);
}

TEST(StoreDump, NewFileDumpsToNothing) {
    const DumpResult r = Dump(NewFileImage());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.text, "");
}

TEST(StoreDump, KeysInOrderAcrossLeaves) {
    const DumpResult r = Dump(TwoLeafImage());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.text,
              "(Age) = \"42\"\n"
              "(Name)/\n"
              "(Name)(0x01) = \"x\"\n"
              "(Name)(0x02) = \"y\"\n"
              "(Zip)\n");
}

TEST(StoreDump, NestedAndEmptyLevels) {
    Image im;
    im.add(1, 0, 2, "", Val("", Child(2)) + Close);
    // Closing a level takes its component off the path, so the value under 0xFF is shown below
    // (0x01) again and not below (0x02). The level 0x04 has no entries but still gets its own
    // line.
    im.add(0, 0, 0, "",
           Signature() + Open("\x01") + Open("\x02") + Mark("a b") + Close +
               Val("\xFF", "\x01\x02") + Close + Open("\x04") + Close + Close);
    const DumpResult r = Dump(im);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.text,
              "(0x01)/\n"
              "(0x01)(0x02)/\n"
              "(0x01)(0x02)(a b)\n"
              "(0x01)(0xFF) = 0x01 0x02\n"
              "(0x04)/\n");
}

TEST(StoreDump, ComponentAndValueForms) {
    // One awkward byte turns the whole component into hex. Parentheses and backslashes count as
    // such, and so does a text that starts like a hex byte, so that no two components look alike.
    const std::pair<std::string, std::string> components[] = {
        {"Name", "(Name)"},
        {"a b~", "(a b~)"},
        {"\x01\x02", "(0x01 0x02)"},
        {"a(b", "(0x61 0x28 0x62)"},
        {"x\\", "(0x78 0x5C)"},
        {"0x41", "(0x30 0x78 0x34 0x31)"},  // would read as the byte 0x41
        {"\x82t\xE9", "(0x82 0x74 0xE9)"},
        {"", "()"},
    };
    for (const auto& [bytes, shown] : components) EXPECT_EQ(DumpComponent(bytes), shown);
    // Quotes set a value apart, so parentheses and a leading 0x can stay as they are; a quote
    // inside it forces hex.
    const std::pair<std::string, std::string> values[] = {
        {"Smith", "\"Smith\""},
        {"(x)", "\"(x)\""},
        {"0x41", "\"0x41\""},
        {"say \"hi\"", "0x73 0x61 0x79 0x20 0x22 0x68 0x69 0x22"},
        {std::string("\0\xFF", 2), "0x00 0xFF"},
    };
    for (const auto& [bytes, shown] : values) EXPECT_EQ(DumpValue(bytes), shown);
}

TEST(StoreDump, DamagedChainStopsWithItsBlock) {
    Image im = TwoLeafImage();
    im.setWord(3, kUsed, 13);  // no final closer, and the chain runs back to block 2
    im.setWord(3, kNext, 2);
    const DumpResult r = Dump(im);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.block, 2u);
    EXPECT_EQ(r.message, "the leaf chain loops back to this block");
    // The 13 characters are the complete first line, newline included.
    EXPECT_EQ(r.text.substr(0, 13), "(Age) = \"42\"\n");  // what was read before the fault stays
}

}  // namespace
}  // namespace vellumar
