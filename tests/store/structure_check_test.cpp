#include "store/structure_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/store_image.h"

namespace vellumar {
namespace {

using namespace vellumar::testing;

CheckResult Check(const std::string& bytes) {
    MemoryBlockFile file = FileOfImage(bytes);
    return CheckStore(file);
}

TEST(StoreCheck, NewFileWrittenByteByByteIsOk) {
    std::string bytes(2 * BlockSize, '\0');
    const unsigned char block1[] = {1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 0x00, 0x02, 0x02, 0x00, 0xC0};
    const std::string block2 =
        std::string("\0\0\0\0\0\0\x01\0\x10\0\x00\x0D", 12) + "HBAM1205DEC84" + "\xC0";
    bytes.replace(0, sizeof block1, reinterpret_cast<const char*>(block1), sizeof block1);
    bytes.replace(BlockSize, block2.size(), block2);
    EXPECT_EQ(bytes, NewFileImage().bytes());  // the builder lays out the same bytes
    const CheckResult r = Check(bytes);
    EXPECT_TRUE(r.ok) << FormatCheckResult(r);
    EXPECT_EQ(FormatCheckResult(r), "ok");
}

// Two leaves; block 3 begins with the closer of (Name), whose last key is
// (last); the separator of block 3 ends in the component sep.
Image CloserSplit(const std::string& sep, const std::string& last) {
    Image im;
    im.add(1, 0, 3, "", Val("", Child(2)) + Open("Name") + Val(sep, Child(3)) + Close + Close);
    im.add(0, 0, 3, "", Signature() + Open("Name") + Val(last, "x"));
    im.add(0, 2, 0, Open("Name"), Close + Mark("Zip") + Close);
    return im;
}

// Sound files of several shapes, including every accepted separator form.
TEST(StoreCheck, SoundImagesAreOk) {
    Image withFree = TwoLeafImage();
    withFree.add(0, 0, 0, "", "");  // block 4, free: nothing in it is looked at
    withFree.setWord(1, kPrev, 4);
    withFree.setWord(1, kNext, 4);

    // Block 3 begins with the opener of (Name): separator (Name)(0x00) or (Name)+empty.
    auto openerSplit = [](const std::string& sep) {
        Image im;
        im.add(1, 0, 3, "", Val("", Child(2)) + Open("Name") + sep + Close + Close);
        im.add(0, 0, 3, "", Signature() + Val("Age", "42"));
        im.add(0, 2, 0, "", Open("Name") + Short(1, "x") + Close + Close);
        return im;
    };
    // Block 3 begins with the closer of (Name): separator (Name) + 63 bytes
    // 0xFF, or the older (Name)(0xFF 0xFF).
    const Image closerSplit = CloserSplit(std::string(63, '\xFF'), "A");
    const Image oldCloserSplit = CloserSplit("\xFF\xFF", "\xFF\xFF");

    // A root of height 2 over two index blocks over three leaves.
    Image tall;
    tall.add(2, 0, 6, "", Val("", Child(5)) + Val("C", Child(6)) + Close);
    tall.add(0, 0, 3, "", Signature() + Val("A", "1"));
    tall.add(0, 2, 4, "", Val("B", "2"));
    tall.add(0, 3, 0, "", Val("C", "3") + Close);
    tall.add(1, 0, 6, "", Val("", Child(2)) + Val("B", Child(3)));
    tall.add(1, 5, 0, "", Val("C", Child(4)) + Close);

    // Height 3 whose last leaf and last block of height 1 hold only the final
    // closer: both separators of height 2 are () + 63 bytes 0xFF, so the root
    // names blocks 8 and 9, which begin with those equal separators, by one key.
    const std::string top(63, '\xFF');
    Image stacked;
    stacked.add(3, 0, 9, "", Val("", Child(7)) + Val(top, Child(8)) + Val(top, Child(9)) + Close);
    stacked.add(0, 0, 3, "", Signature() + Val("A", "1"));
    stacked.add(0, 2, 0, "", Close);
    stacked.add(1, 0, 5, "", Val("", Child(2)));
    stacked.add(1, 4, 6, "", Val(top, Child(3)));
    stacked.add(1, 5, 0, "", Close);
    stacked.add(2, 0, 8, "", Val("", Child(4)));
    stacked.add(2, 7, 9, "", Val(top, Child(5)));
    stacked.add(2, 8, 0, "", Val(top, Child(6)) + Close);

    const std::pair<const char*, Image> cases[] = {
        {"two leaves", TwoLeafImage()},
        {"free block", withFree},
        {"opener split, (0x00)", openerSplit(Short(0, Child(3)))},
        {"opener split, empty component", openerSplit(Val("", Child(3)))},
        {"closer split", closerSplit},
        {"closer split, older form", oldCloserSplit},
        {"closer split, (0xFF 0xFF ..) before it",
         CloserSplit(std::string(63, '\xFF'), "\xFF\xFF\x01")},
        {"height 2", tall},
        {"height 3, a repeated closer separator above its own height", stacked},
    };
    for (const auto& [name, image] : cases) {
        const CheckResult r = Check(image.bytes());
        EXPECT_TRUE(r.ok) << name << ": " << FormatCheckResult(r);
    }
}

struct Damage {
    const char* name;
    std::function<Image()> base;
    std::function<void(Image&)> harm;
    std::uint32_t block;
    const char* message;
};

// Positions in TwoLeafImage: block 1 holds the separator of block 3 at 10
// (its child word at 12); block 2 holds (Age) at 16 and the opener of (Name)
// at 23; block 3 has its context header at 1 to 5 and (0x02) = "y" at 6.
TEST(StoreCheck, DamagesAreFoundInTheirBlock) {
    const Damage damages[] = {
        {"Used 503", NewFileImage, [](Image& im) { im.setWord(2, kUsed, 503); }, 2,
         "Used 503 exceeds 502"},
        {"Next loop", TwoLeafImage, [](Image& im) { im.setWord(3, kNext, 2); }, 3,
         "Next 2 leads back into a chain (a loop)"},
        {"Prev wrong", TwoLeafImage, [](Image& im) { im.setWord(3, kPrev, 0); }, 3,
         "Prev 0, expected 2"},
        {"wrong context header", TwoLeafImage, [](Image& im) { im.setByte(3, 3, 'b'); }, 3,
         "context header differs from the open levels"},
        {"separator leads nowhere", TwoLeafImage, [](Image& im) { im.setByte(1, 12, 9); }, 1,
         "separator at position 10 names block 9 outside the file"},
        {"separator names the wrong leaf", TwoLeafImage, [](Image& im) { im.setByte(1, 12, 2); }, 1,
         "separator at position 10 names block 2 out of chain order"},
        {"separator key differs", TwoLeafImage, [](Image& im) { im.setByte(1, 10, 0x41); }, 1,
         "separator at position 10 names block 3 but differs from its first key"},
        {"block count mismatch", TwoLeafImage, [](Image& im) { im.setWord(1, kNext, 4); }, 1,
         "BlockCount 4 differs from the file's 3 blocks"},
        {"free block also in a chain", TwoLeafImage, [](Image& im) { im.setWord(1, kPrev, 3); }, 3,
         "free block 3 is also in the chain of height 0"},
        {"free list loop",
         [] {
             Image im = TwoLeafImage();
             im.add(0, 4, 0, "", "");
             im.setWord(1, kPrev, 4);
             im.setWord(1, kNext, 4);
             return im;
         },
         [](Image&) {}, 4, "the free list loops back to block 4"},
        {"block in no chain",
         [] {
             Image im = TwoLeafImage();
             im.add(0, 0, 0, "", "");
             im.setWord(1, kNext, 4);
             return im;
         },
         [](Image&) {}, 4, "block 4 is neither in a chain nor free"},
        {"keys out of order", TwoLeafImage, [](Image& im) { im.setByte(2, 17, 'Z'); }, 2,
         "key out of order at position 23"},
        {"entry past Used", TwoLeafImage, [](Image& im) { im.setByte(3, 7, 9); }, 3,
         "an entry running past the used area at position 6"},
        {"final closer missing", TwoLeafImage, [](Image& im) { im.setWord(3, kUsed, 13); }, 3,
         "the top level is not closed at the end of the chain"},
        {"not a store file", NewFileImage, [](Image& im) { im.setByte(2, 3, 'X'); }, 2,
         "not a store file (no HBAM signature)"},
        {"other format version", NewFileImage, [](Image& im) { im.setByte(2, 7, '2'); }, 2,
         "format version 2, expected 1"},
        {"leaf Level", TwoLeafImage, [](Image& im) { im.setWord(3, 0, 1); }, 3,
         "Level 1 in the chain of height 0"},
        {"first leaf not block 2",
         [] {
             Image im;  // the leaves are blocks 3 and 2, in that order
             im.add(1, 0, 3, "", Val("", Child(3)) + Val("B", Child(2)) + Close);
             im.add(0, 3, 0, "", Signature() + Close);
             im.add(0, 0, 2, "", Signature() + Val("A", "1"));
             return im;
         },
         [](Image&) {}, 1, "the leftmost separator of height 1 names block 3, not block 2"},
        {"older closer separator before a key (0xFF 0xFF ..) of its level",
         [] { return CloserSplit("\xFF\xFF", "\xFF\xFF\x01"); }, [](Image&) {}, 1,
         "separator at position 10 names block 3 but a key of the level it closes sorts after it"},
        {"closer separator of 62 bytes", [] { return CloserSplit(std::string(62, '\xFF'), "A"); },
         [](Image&) {}, 1, "separator at position 10 names block 3 but differs from its first key"},
        {"index height without separators",
         [] {
             Image im;  // the root holds nothing but its final closer
             im.add(1, 0, 2, "", Close);
             im.add(0, 0, 0, "", Signature() + Close);
             return im;
         },
         [](Image&) {}, 1, "the chain of height 1 holds no separators"},
    };
    for (const Damage& d : damages) {
        Image im = d.base();
        d.harm(im);
        const CheckResult r = Check(im.bytes());
        EXPECT_FALSE(r.ok) << d.name;
        EXPECT_EQ(r.block, d.block) << d.name << ": " << r.message;
        EXPECT_EQ(r.message, d.message) << d.name;
    }
}

TEST(StoreCheck, TruncatedFiles) {
    const std::string two = TwoLeafImage().bytes();
    EXPECT_EQ(FormatCheckResult(Check(two.substr(0, 2 * BlockSize + 300))),
              "block 1: BlockCount 3 differs from the file's 2 blocks");
    EXPECT_EQ(FormatCheckResult(Check(two.substr(0, 700))),
              "the file has 1 block; a store file has at least 2");
    EXPECT_EQ(FormatCheckResult(Check("")), "the file has 0 blocks; a store file has at least 2");
}

}  // namespace
}  // namespace vellumar
