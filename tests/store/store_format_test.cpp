// Byte images of the store file for the fixed cases: a new file, the first
// entries, rewriting in place, the first split of block 2 and the root growing.
#include <gtest/gtest.h>

#include "store/btree.h"
#include "store/keyed_store.h"
#include "store/key.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

class StoreFormat : public ::testing::Test {
  protected:
    MemoryFileSystem fs;
    RecordingEvents events;
    KeyedStore store{fs, events, 11};

    void SetUp() override { ASSERT_TRUE(store.StoreCreate(DatabaseChannel, "t.db")); }
    Block BlockOnDisk(std::uint32_t n) { return fs.files["t.db"]->blocks.at(n - 1); }
    Block Cached(std::uint32_t n) {
        Block b{};
        store.StoreReadBlock(DatabaseChannel, n, b.data());
        return b;
    }
};

std::string Value(int len, char fill) {
    return std::string(len, fill);
}

TEST_F(StoreFormat, NewFileHasExactlyTheTwoBlocksOnDisk) {
    ASSERT_EQ(fs.files["t.db"]->blocks.size(), 2u);
    Block one{}, two{};
    const int oneWords[] = {1, 0, 2, 1, 5};
    const int twoWords[] = {0, 0, 0, 1, 16};
    for (int i = 0; i < 5; ++i) {
        one[2 * i] = static_cast<std::uint8_t>(oneWords[i]);
        two[2 * i] = static_cast<std::uint8_t>(twoWords[i]);
    }
    std::string rootEntries = Bytes({0x00, 0x02, 0x02, 0x00, 0xC0});
    std::string leafEntries = Bytes({0x00, 0x0D}) + "HBAM1205DEC84" + Bytes({0xC0});
    std::copy(rootEntries.begin(), rootEntries.end(), one.begin() + 10);
    std::copy(leafEntries.begin(), leafEntries.end(), two.begin() + 10);
    EXPECT_EQ(BlockOnDisk(1), one);
    EXPECT_EQ(BlockOnDisk(2), two);
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
}

TEST_F(StoreFormat, LevelAndShortValueEntry) {
    int ch = 0;
    store.CreateLevelNew(DatabaseChannel, Key().add(4).level(), ch);
    store.StorePut(ch, Key().add(1), "\x78");
    Block two = Cached(2);
    EXPECT_EQ(AreaOf(two, 1, 22), Bytes({0x00, 0x0D}) + "HBAM1205DEC84" +
                                      Bytes({0xC1, 0x04, 0x41, 0x01, 0x78, 0xC0, 0xC0}));
    EXPECT_EQ(WordAt(two, 8), 22);
    EXPECT_EQ(two[9 + 23], 0);
    store.StoreFlushAll();
    EXPECT_EQ(fs.files["t.db"]->blocks.at(1), two);
    store.CloseChannel(ch);
}

TEST_F(StoreFormat, EntryTagsFollowTheCanonicalRule) {
    struct Case {
        std::string key, value, bytes;
    } cases[] = {
        {Key().add(0x3F), "v", Bytes({0x7F, 0x01, 'v'})},
        {Key().add(0x40), "v", Bytes({0x01, 0x40, 0x01, 'v'})},
        {Key().add("ab"), "v", Bytes({0x02, 'a', 'b', 0x01, 'v'})},
        {Key().add(0x05), "", Bytes({0x81, 0x05})},
        {Key().add("ab").level(), "ignored", Bytes({0xC2, 'a', 'b', 0xC0})},
    };
    for (const auto& c : cases) {
        store.StoreDelete(DatabaseChannel,
                          Key(c.key).bytes().substr(0, c.key.size() - (c.key.back() == 0)));
        store.StorePut(DatabaseChannel, c.key, c.value);
        Block two = Cached(2);
        EXPECT_EQ(AreaOf(two, 16, 15 + static_cast<int>(c.bytes.size())), c.bytes)
            << c.bytes.size();
        EXPECT_EQ(WordAt(two, 8), 16 + static_cast<int>(c.bytes.size()));
        std::string k = c.key;
        if (k.back() == 0) k.pop_back();
        store.StoreDelete(DatabaseChannel, k);
        EXPECT_EQ(WordAt(Cached(2), 8), 16);
    }
}

TEST(EntryEncoding, SizeAndBytesWrittenInPlaceAgreeWithTheEntry) {
    const std::string longComp(63, 'c'), longValue(255, 'v');
    struct Case {
        std::string_view comp, value;
        int size;
    } cases[] = {
        {"\x3F", "v", 3},       {"\x40", "v", 4},           {"ab", "v", 5},
        {"\x05", "", 2},        {"", "", 1},                {"", "v", 3},
        {longComp, "", 64},     {longComp, longValue, 320}, {"\x00", longValue, 257},
    };
    for (const Case& c : cases) {
        const std::string bytes = fmt::EncodeKeyEntry(c.comp, c.value);
        EXPECT_EQ(static_cast<int>(bytes.size()), c.size) << c.comp.size() << "/" << c.value.size();
        EXPECT_EQ(fmt::KeyEntrySize(c.comp, c.value), c.size) << c.comp.size();
        char out[fmt::MaxKeyEntryBytes];
        const int n = fmt::EncodeKeyEntryTo(c.comp, c.value, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), bytes) << c.comp.size();
    }
}

TEST_F(StoreFormat, SameLengthValueIsRewrittenInPlace) {
    for (int i = 1; i <= 80; ++i)
        store.StorePut(DatabaseChannel, Key().add("k").addWord(i), Value(20, 'a'));
    ASSERT_GT(store.StoreBlockCount(DatabaseChannel), 3u);
    std::vector<Block> before = ReadAll(store, DatabaseChannel);
    // Every key, including those that are separators of their blocks.
    for (int i = 1; i <= 80; ++i)
        store.StorePut(DatabaseChannel, Key().add("k").addWord(i), Value(20, 'b'));
    std::vector<Block> after = ReadAll(store, DatabaseChannel);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t b = 1; b < before.size(); ++b) {
        EXPECT_EQ(WordAt(before[b], 8), WordAt(after[b], 8)) << "block " << b;
        for (int off = 0; off < BlockSize; ++off) {
            if (before[b][off] != after[b][off]) {
                EXPECT_EQ(before[b][off], 'a');
                EXPECT_EQ(after[b][off], 'b');
            }
        }
    }
    std::string v;
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, Key().add("k").addWord(7), 255, v));
    EXPECT_EQ(v, Value(20, 'b'));
}

TEST_F(StoreFormat, FirstSplitOfBlock2) {
    int ch = 0;
    store.CreateLevelNew(DatabaseChannel, Key().add(4).level(), ch);
    // Each entry takes 32 bytes: fifteen fit into block 2 after the level's opener.
    for (int i = 1; i <= 15; ++i)
        store.StorePut(ch, Key().add(static_cast<std::uint8_t>(i)), Value(30, 'a' + i));
    EXPECT_EQ(store.StoreBlockCount(DatabaseChannel), 2u);
    EXPECT_EQ(WordAt(Cached(2), 8), 499);
    store.StorePut(ch, Key().add(16), Value(30, 'q'));
    ASSERT_EQ(store.StoreBlockCount(DatabaseChannel), 3u);
    Block two = Cached(2), three = Cached(3), one = Cached(1);
    EXPECT_EQ(WordAt(two, 8), 497);
    EXPECT_EQ(WordAt(two, 4), 3);
    EXPECT_EQ(WordAt(three, 0), 0);
    EXPECT_EQ(WordAt(three, 2), 2);
    EXPECT_EQ(WordAt(three, 4), 0);
    EXPECT_EQ(WordAt(three, 6), 3);
    EXPECT_EQ(WordAt(three, 8), 36);
    EXPECT_EQ(AreaOf(three, 1, 36),
              Bytes({0xC1, 0x04, 0x50, 0x1E}) + Value(30, 'q') + Bytes({0xC0, 0xC0}));
    EXPECT_EQ(WordAt(one, 8), 12);
    EXPECT_EQ(AreaOf(one, 1, 12),
              Bytes({0x00, 0x02, 0x02, 0x00, 0xC1, 0x04, 0x50, 0x02, 0x03, 0x00, 0xC0, 0xC0}));
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    store.CloseChannel(ch);
}

TEST_F(StoreFormat, SplitBeforeALevelGivesTheEmptyComponentSeparator) {
    // Fill block 2 so that the next level opener starts a new block.
    for (int i = 1; i <= 11; ++i) store.StorePut(DatabaseChannel, Key().add(i), Value(42, 'x'));
    ASSERT_EQ(WordAt(Cached(2), 8), 500);
    store.StorePut(DatabaseChannel, Key().add(0x20).level(), "");
    ASSERT_EQ(store.StoreBlockCount(DatabaseChannel), 3u);
    Block three = Cached(3), one = Cached(1);
    EXPECT_EQ(AreaOf(three, 1, WordAt(three, 8)), Bytes({0xC1, 0x20, 0xC0, 0xC0}));
    // The separator: the opener of (0x20) and a value entry with an empty component.
    EXPECT_EQ(AreaOf(one, 1, WordAt(one, 8)),
              Bytes({0x00, 0x02, 0x02, 0x00, 0xC1, 0x20, 0x00, 0x02, 0x03, 0x00, 0xC0, 0xC0}));
    // A real entry (0x20)(0x00) gets a separator of its own, distinct from the level's.
    store.StorePut(DatabaseChannel, Key().add(0x20).add(0), Value(200, 'y'));
    store.StorePut(DatabaseChannel, Key().add(0x20).add(1), Value(250, 'z'));
    store.StorePut(DatabaseChannel, Key().add(0x20).add(2), Value(250, 'w'));
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    std::string v;
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, Key().add(0x20).add(0), 255, v));
    EXPECT_EQ(v, Value(200, 'y'));
}

TEST_F(StoreFormat, OldFormLevelSeparatorsAreStillRead) {
    for (int i = 1; i <= 11; ++i) store.StorePut(DatabaseChannel, Key().add(i), Value(42, 'x'));
    store.StorePut(DatabaseChannel, Key().add(0x20).add(5), "five");
    store.StoreFlushAll();
    store.StoreClose(DatabaseChannel);
    // Rewrite the separator (0x20) + empty component as the older (0x20)(0x00).
    Block& one = fs.files["t.db"]->blocks[0];
    ASSERT_EQ(AreaOf(one, 5, 10), Bytes({0xC1, 0x20, 0x00, 0x02, 0x03, 0x00}));
    one[9 + 7] = 0x40;
    ASSERT_TRUE(store.StoreOpen(DatabaseChannel, "t.db"));
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    std::string v;
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, Key().add(0x20).add(5), 255, v));
    EXPECT_EQ(v, "five");
    // Changes around it keep the file sound; a real (0x20)(0x00) is told apart.
    store.StorePut(DatabaseChannel, Key().add(0x20).add(0), Value(250, 'z'));
    for (int i = 6; i < 12; ++i)
        store.StorePut(DatabaseChannel, Key().add(0x20).add(i), Value(200, 'y'));
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, Key().add(0x20).add(0), 255, v));
    EXPECT_EQ(v, Value(250, 'z'));
    store.StoreDelete(DatabaseChannel, Key().add(0x20));
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    EXPECT_FALSE(store.StoreExists(DatabaseChannel, Key().add(0x20).add(5)));
    EXPECT_EQ(events.fileErrors + events.damaged, 0);
}

// Block 2: the level (4)/ holding (4)(1) = "a", then (5) with 250 bytes.
// (4)(2) with 230 bytes splits block 2 at the closer of (4); the smaller old
// half takes it, so block 3 begins with that closer.
void SplitAtACloser(KeyedStore& store) {
    store.StorePut(DatabaseChannel, Key().add(4).add(1), "a");
    store.StorePut(DatabaseChannel, Key().add(5), Value(250, 'f'));
    store.StorePut(DatabaseChannel, Key().add(4).add(2), Value(230, 'b'));
}

const std::string kSep63 = std::string(1, '\x3F') + std::string(63, '\xFF');

TEST_F(StoreFormat, SplitBeforeACloserGivesTheTwoByteSeparator) {
    SplitAtACloser(store);
    ASSERT_EQ(store.StoreBlockCount(DatabaseChannel), 3u);
    Block two = Cached(2), three = Cached(3), one = Cached(1);
    EXPECT_EQ(WordAt(two, 8), 252);
    EXPECT_EQ(WordAt(three, 6), 3);
    EXPECT_EQ(AreaOf(three, 1, WordAt(three, 8)),
              Bytes({0xC1, 0x04, 0xC0, 0x45, 0xFA}) + Value(250, 'f') + Bytes({0xC0}));
    EXPECT_EQ(AreaOf(one, 1, WordAt(one, 8)),
              Bytes({0x00, 0x02, 0x02, 0x00, 0xC1, 0x04, 0x02, 0xFF, 0xFF, 0x02, 0x03, 0x00,
                     0xC0, 0xC0}));
    // A component (0xFF 0xFF ..) ends (4) in block 2: block 3's separator
    // takes the 63-byte form, so the key is still found in block 2.
    const std::string late = Key().add(4).add(std::string("\xFF\xFF\x01"));
    store.StorePut(DatabaseChannel, late, "late");
    EXPECT_EQ(WordAt(Cached(2), 8), 252 + 9);
    EXPECT_EQ(AreaOf(Cached(1), 5, 6 + 64 + 3),
              Bytes({0xC1, 0x04}) + kSep63 + Bytes({0x02, 0x03, 0x00}));
    std::string v;
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, late, 255, v));
    EXPECT_EQ(v, "late");
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    // Once the key is gone, a change of block 3 does not bring the short form
    // back by itself; the long form stays sound.
    store.StoreDelete(DatabaseChannel, late);
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
}

// The block before the closer-first block is full: (4)(FF FF 02) splits it,
// the new block's separator must come before the closer's, which therefore
// takes the long form; the key reads back and the index stays in chain order.
TEST_F(StoreFormat, AHighKeyThatSplitsTheBlockBeforeACloserStaysFound) {
    SplitAtACloser(store);
    store.StorePut(DatabaseChannel, Key().add(4).add(3), Value(240, 'c'));  // to block 2's end
    ASSERT_EQ(store.StoreBlockCount(DatabaseChannel), 3u);
    ASSERT_EQ(WordAt(Cached(3), 6), 3);  // block 3 begins with the closer of (4)
    ASSERT_GT(WordAt(Cached(2), 8) + 12, 502);  // block 2 has no room for the key
    ASSERT_EQ(AreaOf(Cached(1), 7, 9), Bytes({0x02, 0xFF, 0xFF}));
    const std::string high = Key().add(4).add(std::string("\xFF\xFF\x02"));
    store.StorePut(DatabaseChannel, high, "high");
    std::string v;
    EXPECT_TRUE(store.StoreGet(DatabaseChannel, high, 255, v));
    EXPECT_EQ(v, "high");
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
    EXPECT_EQ(events.fileErrors + events.damaged, 0);
}

// The file of SplitAtACloser as earlier builds wrote it: block 3's separator
// ends in 63 bytes 0xFF.
class LongCloserFile : public StoreFormat {
  protected:
    void SetUp() override {
        StoreFormat::SetUp();
        SplitAtACloser(store);
        store.StoreFlushAll();
        store.StoreClose(DatabaseChannel);
        Block& one = fs.files["t.db"]->blocks[0];
        const std::string area = AreaOf(one, 1, WordAt(one, 8));
        const std::string longArea = Bytes({0x00, 0x02, 0x02, 0x00, 0xC1, 0x04}) + kSep63 +
                                     Bytes({0x02, 0x03, 0x00, 0xC0, 0xC0});
        ASSERT_EQ(area.size() + 61, longArea.size());
        std::fill(one.begin() + 10, one.end(), 0);
        std::copy(longArea.begin(), longArea.end(), one.begin() + 10);
        one[8] = static_cast<std::uint8_t>(longArea.size());
        ASSERT_TRUE(store.StoreOpen(DatabaseChannel, "t.db"));
        ASSERT_EQ(CheckStructure(store, DatabaseChannel), "");
    }
    void ExpectKeys(const std::vector<std::pair<std::string, std::string>>& keys) {
        std::string v;
        for (const auto& [k, want] : keys) {
            EXPECT_TRUE(store.StoreGet(DatabaseChannel, k, 255, v)) << k.size();
            EXPECT_EQ(v, want);
        }
        EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
        EXPECT_EQ(events.fileErrors + events.damaged, 0);
    }
};

TEST_F(LongCloserFile, IsReadAndItsSeparatorRemovedWhenBlocksMerge) {
    ExpectKeys({{Key().add(4).add(1), "a"},
                {Key().add(4).add(2), Value(230, 'b')},
                {Key().add(5), Value(250, 'f')}});
    // Block 3 merges into block 2, which removes its separator.
    store.StoreDelete(DatabaseChannel, Key().add(4).add(2));
    EXPECT_GT(store.engine().CompressFile(DatabaseChannel), 0);
    EXPECT_EQ(store.StoreBlockCount(DatabaseChannel), 3u);
    EXPECT_EQ(AreaOf(Cached(1), 1, 5), Bytes({0x00, 0x02, 0x02, 0x00, 0xC0}));
    ExpectKeys({{Key().add(4).add(1), "a"}, {Key().add(5), Value(250, 'f')}});
}

TEST_F(LongCloserFile, DeletingTheLevelItClosesTakesItsSeparator) {
    store.StoreDelete(DatabaseChannel, Key().add(4));
    EXPECT_FALSE(store.StoreExists(DatabaseChannel, Key().add(4).add(1)));
    ExpectKeys({{Key().add(5), Value(250, 'f')}});
}

TEST_F(LongCloserFile, AChangeOfTheCloserBlockTidiesItsSeparator) {
    store.StorePut(DatabaseChannel, Key().add(5), Value(250, 'g'));  // rewritten in block 3
    EXPECT_EQ(AreaOf(Cached(1), 1, WordAt(Cached(1), 8)),
              Bytes({0x00, 0x02, 0x02, 0x00, 0xC1, 0x04, 0x02, 0xFF, 0xFF, 0x02, 0x03, 0x00,
                     0xC0, 0xC0}));
    ExpectKeys({{Key().add(4).add(2), Value(230, 'b')}, {Key().add(5), Value(250, 'g')}});
}

TEST_F(LongCloserFile, AHighKeyKeepsTheLongForm) {
    const std::string late = Key().add(4).add(std::string("\xFF\xFF\x01"));
    store.StorePut(DatabaseChannel, late, "late");
    store.StorePut(DatabaseChannel, Key().add(5), Value(250, 'g'));
    EXPECT_EQ(AreaOf(Cached(1), 5, 6 + 64 + 3),
              Bytes({0xC1, 0x04}) + kSep63 + Bytes({0x02, 0x03, 0x00}));
    ExpectKeys({{late, "late"}, {Key().add(4).add(1), "a"}, {Key().add(5), Value(250, 'g')}});
}

TEST_F(StoreFormat, RootGrowsIntoANewBlock) {
    int i = 0;
    while (WordAt(Cached(1), 0) == 1) {
        ++i;
        store.StorePut(DatabaseChannel, Key().addWord(static_cast<std::uint16_t>(i)),
                       Value(60, 'r'));
        ASSERT_LT(i, 5000);
    }
    Block one = Cached(1);
    EXPECT_EQ(WordAt(one, 0), 2);
    EXPECT_EQ(WordAt(one, 6), 1);
    int g = one[9 + 3] | (one[9 + 4] << 8);
    Block old = Cached(g);
    // The old root's contents live on in block g as the first block of height 1.
    EXPECT_EQ(WordAt(old, 0), 1);
    EXPECT_EQ(WordAt(old, 2), 0);
    EXPECT_EQ(AreaOf(old, 1, 4), Bytes({0x00, 0x02, 0x02, 0x00}));
    EXPECT_EQ(AreaOf(one, 1, 2), Bytes({0x00, 0x02}));
    int next = WordAt(old, 4);
    ASSERT_NE(next, 0);
    // Block 1 now holds the empty separator for g and one for g's new neighbour.
    Block nb = Cached(next);
    int fo = WordAt(nb, 6);
    EXPECT_EQ(fo, 1);
    int len = nb[9 + 1] & 63;
    std::string comp = AreaOf(nb, 2, 1 + len);
    std::string want = Bytes({0x00, 0x02, g & 0xFF, g >> 8}) + static_cast<char>(len) + comp +
                       Bytes({0x02, next & 0xFF, next >> 8, 0xC0});
    EXPECT_EQ(AreaOf(one, 1, WordAt(one, 8)), want);
    EXPECT_EQ(CheckStructure(store, DatabaseChannel), "");
}

}  // namespace
}  // namespace vellumar::testing
