// Store operations, channels, the block cache, the disk-full path and damaged
// files.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "store/block_cache.h"
#include "store/channel_guard.h"
#include "store/btree.h"
#include "store/keyed_store.h"
#include "store/key.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

// Each number becomes a component of one byte, so K({1, 2}) is 01 01 01 02: the entry (2) inside
// the level (1).
std::string K(std::initializer_list<int> comps) {
    Key k;
    for (int c : comps) k.add(c);
    return k.bytes();
}
// The same key with the level marker, a zero byte, at its end: KL({7}) is 01 07 00.
std::string KL(std::initializer_list<int> comps) {
    Key k;
    for (int c : comps) k.add(c);
    return k.level().bytes();
}

// Each test gets a new file through the smallest cache used here, eleven buffers. Members are
// destroyed in reverse order, so the store goes before the file system and the events it was
// given.
class Store : public ::testing::Test {
  protected:
    MemoryFileSystem fs;
    RecordingEvents events;
    std::unique_ptr<KeyedStore> store = std::make_unique<KeyedStore>(fs, events, 11);

    void SetUp() override { ASSERT_TRUE(store->StoreCreate(DatabaseChannel, "s.db")); }
    // Closing writes the changes back, and the new store starts with nothing cached. What a test
    // reads afterwards has therefore come from the file.
    void Reopen(int buffers = 11) {
        store->StoreClose(DatabaseChannel);
        store = std::make_unique<KeyedStore>(fs, events, buffers);
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    }
    // A missing key gives a text of its own, to tell it from an empty value. The lookup moves the
    // database channel, so a CurrentKind call right after it speaks of this key.
    std::string Get(const std::string& key, int max = 255) {
        std::string v;
        return store->StoreGet(DatabaseChannel, key, max, v) ? v : "<missing>";
    }
    // Returns a copy, which later work of the store doesn't change.
    Block Cached(std::uint32_t n) {
        Block b{};
        store->StoreReadBlock(DatabaseChannel, n, b.data());
        return b;
    }
    std::string Check() { return CheckStructure(*store, DatabaseChannel); }
};

// ------------------------------------------------------------- operations

TEST(Keys, BuilderSplitAndCompare) {
    EXPECT_EQ(Key().add(3).add(5).bytes(), Bytes({1, 3, 1, 5}));
    EXPECT_EQ(Key().add(4).level().bytes(), Bytes({1, 4, 0}));
    EXPECT_EQ(MakeComponent("ab"), Bytes({2, 'a', 'b'}));
    EXPECT_EQ(MakeComponent(""), "");
    // A component may have at most 63 bytes. A longer one gives an empty string here and makes a
    // Key invalid on the next line.
    EXPECT_EQ(MakeComponent(std::string(64, 'x')), "");
    EXPECT_FALSE(Key().add(std::string(64, 'x')).valid());
    // Nothing may follow the level marker.
    EXPECT_FALSE(Key().add(1).level().add(2).valid());
    Key longKey;
    // Five components of 60 bytes take 5 x 61 = 305 bytes with their length bytes, over the limit
    // of 255; four would take 244 and fit.
    for (int i = 0; i < 5; ++i) longKey.add(std::string(60, 'a'));
    EXPECT_FALSE(longKey.valid());
    SplitResult s = SplitKey(Bytes({2, 'a', 'b', 1, 7, 0}));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.components, (std::vector<std::string>{"ab", "\x07"}));
    EXPECT_TRUE(s.levelMarker);
    // In turn: an empty key, a marker alone, a length running past the end, a marker in the
    // middle, and a length byte of 64.
    for (const std::string& bad :
         {std::string(), Bytes({0}), Bytes({2, 'a'}), Bytes({1, 1, 0, 1, 2}), Bytes({64})})
        EXPECT_FALSE(IsValidKey(bad));
    // A prefix sorts before the longer component even if that only adds a zero byte. The view
    // needs its explicit length, as the literal alone would end at that zero.
    EXPECT_LT(CompareComponents("\x01", std::string_view("\x01\x00", 2)), 0);
    // Bytes compare as unsigned: as signed chars 0x80 would be negative and sort first. In the
    // next check the first differing byte decides, not the length.
    EXPECT_LT(CompareComponents("\x7F", "\x80"), 0);
    EXPECT_GT(CompareComponents("\xFF", "\xFE\xFF"), 0);
    EXPECT_EQ(CompareComponents("ab", "ab"), 0);
}

// A put right after the channel's current entry relies on what the channel
// knows of that entry only once the block shows it there: here the entry's
// component in the cached block is no longer the one the channel put, and
// the new key must still go in its place by the block's own order.
TEST_F(Store, APutAfterTheCurrentEntryFirstFindsThatEntryInTheBlock) {
    store->StorePut(DatabaseChannel, Key().add(0x10).add("k1"), "v");
    // The put has just used the cache, so the buffer at its head belongs to this file and gives
    // access to the StoreFile that Find needs.
    StoreFile* file = store->engine().cache().head()->file;
    BlockCache::Buffer* leaf = nullptr;
    std::size_t at = 0;
    // Starts at block 2 because block 1 is the index root. Find only looks among held buffers and
    // returns null for a block that isn't there.
    for (std::uint32_t n = 2; n <= file->blocks && !leaf; ++n) {
        BlockCache::Buffer* b = store->engine().cache().Find(*file, n);
        if (!b) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(b->data.data()), BlockSize);
        // An entry is stored as component length, component, value length, value: 02 'k' '1' 01
        // 'v'. The byte at offset 2 of the match is therefore the '1' changed below.
        if ((at = bytes.find("\x02k1\x01v")) != std::string_view::npos) leaf = b;
    }
    ASSERT_NE(leaf, nullptr);
    leaf->data[at + 2] = '9';  // the entry now reads (10)(k9)
    const std::uint64_t appends = store->engine().appendsAfterCurrent;
    store->StorePut(DatabaseChannel, Key().add(0x10).add("k2"), "w");
    // The counter must stand still: the channel expects k1 at its place and the block shows k9, so
    // the put has to search instead of appending. Placed behind the current entry, k2 would follow
    // k9 and break the order.
    EXPECT_EQ(store->engine().appendsAfterCurrent, appends);
    EXPECT_EQ(Check(), "");
    ChannelGuard level(*store);
    store->StoreOpenLevel(DatabaseChannel, Key().add(0x10), level);
    std::string key;
    ASSERT_TRUE(store->StoreNextKey(level, MaxKeyLength, key));
    EXPECT_EQ(key, Key().add("k2").bytes());
    ASSERT_TRUE(store->StoreNextKey(level, MaxKeyLength, key));
    EXPECT_EQ(key, Key().add("k9").bytes());
}

TEST_F(Store, CreateLevelOnAComponentEndingInAZeroByte) {
    // (0x81 0x00) is the 256th identifier a counter hands out; its last byte
    // is content, not the level marker.
    const std::string key("\x02\x81\x00", 3);
    int ch = 0;
    // The key comes without a marker. Only its length byte 2 shows that the final 00 belongs to
    // the component; a test of the last byte alone would make no level of it.
    store->CreateLevelNew(DatabaseChannel, key, ch);
    store->StorePut(ch, K({1}), "x");
    store->CloseChannel(ch);
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::Level);
    EXPECT_EQ(Get(Key(key).add(1).bytes()), "x");
    // A key that ends with the marker is taken as it is.
    store->CreateLevelNew(DatabaseChannel, K({7}) + std::string(1, '\0'), ch);
    store->CloseChannel(ch);
    EXPECT_EQ(Check(), "");
}

TEST_F(Store, GetMissingThenNextGivesTheNextGreaterKey) {
    // The value letter is 'a' plus the number, so (2) holds "c", (4) holds "e" and (6) holds "g".
    for (int c : {2, 4, 6}) store->StorePut(DatabaseChannel, K({c}), std::string(1, 'a' + c));
    std::string key, value;
    // The miss leaves the channel in the gap between (2) and (4) with no current entry, so the
    // step forward gives (4) without skipping it.
    EXPECT_FALSE(store->StoreGet(DatabaseChannel, K({3}), 255, value));
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::None);
    ASSERT_TRUE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, K({4}));
    EXPECT_EQ(value, "e");
    ASSERT_TRUE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, K({6}));
    EXPECT_FALSE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    // Stepping past the end again changes nothing: the channel is still on (6), and the step back
    // gives (4), not (6).
    EXPECT_FALSE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    ASSERT_TRUE(store->StorePrev(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, K({4}));
}

// Components that share their first bytes, end in zero bytes or are prefixes
// of one another, spread over enough blocks for index blocks above the
// leaves: every one is found or not as a sorted set says, looked up from the
// top and within its level, and after a miss the next key is the next
// greater component.
TEST_F(Store, SearchesAmongLookAlikeComponentsAgreeWithASortedSet) {
    // The length is passed because the first byte is zero, which would end the literal.
    const std::string alphabet("\x00\x01A\xFF", 4);
    std::vector<std::string> all;
    // Builds every string of one to six letters, 4 + 16 + 64 + 256 + 1024 + 4096 = 5460 in all.
    // The number n is read in base 4, lowest digit first, each digit picking a letter.
    for (std::size_t len = 1, count = alphabet.size(); len <= 6; ++len, count *= alphabet.size()) {
        for (std::size_t n = 0; n < count; ++n) {
            std::string c;
            for (std::size_t i = 0, x = n; i < len; ++i, x /= alphabet.size())
                c.push_back(alphabet[x % alphabet.size()]);
            all.push_back(c);
        }
    }
    // The set sorts by the store's own comparison, so upper_bound names the entry a step forward
    // must reach.
    auto less = [](const std::string& a, const std::string& b) {
        return CompareComponents(a, b) < 0;
    };
    std::set<std::string, decltype(less)> stored(less);
    std::mt19937 rng(18);
    for (const std::string& c : all) {
        // Leaves out about half of the components, so the lookups below hit and miss among close
        // neighbours.
        if (rng() % 2) continue;
        store->StorePut(DatabaseChannel, Key().add(7).add(c), c + std::string(20, 'v'));
        stored.insert(c);
    }
    ASSERT_EQ(Check(), "");
    // Leaves have level 0, so a root at level 2 or more has index blocks between itself and the
    // leaves. Without them the test would not search through inner blocks.
    ASSERT_GE(WordAt(Cached(1), 0), 2) << "the root stands above index blocks";
    int level = 0;
    store->ChannelAlloc(level);
    store->StoreOpenLevel(DatabaseChannel, K({7}), level);
    std::string key, value;
    for (const std::string& c : all) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const bool there = stored.count(c) != 0;
        ASSERT_EQ(store->StoreGet(DatabaseChannel, Key().add(7).add(c), 255, value), there);
        if (there) {
            ASSERT_EQ(value, c + std::string(20, 'v'));
        }
        ASSERT_EQ(store->StoreGet(level, Key().add(c), 255, value), there);
        // Whether the lookup hit or missed, the next entry is the first one greater than c: the
        // channel is on c, or in the gap where c would be.
        const auto next = stored.upper_bound(c);
        // A value capacity of 0 asks for the key alone.
        ASSERT_EQ(store->StoreNext(level, 64, key, 0, value), next != stored.end());
        if (next != stored.end()) {
            ASSERT_EQ(key, MakeComponent(*next));
        }
    }
    store->CloseChannel(level);
    EXPECT_EQ(events.fileErrors + events.damaged + events.internalErrors, 0);
}

TEST_F(Store, SeekFirstAndLastSkipTheEdgesOfTheLevel) {
    for (int c : {0x05, 0x80}) store->StorePut(DatabaseChannel, K({c}), "v");
    store->StorePut(DatabaseChannel, Bytes({2, 0xFF, 0x01}), "after");
    std::string key, value;
    store->StoreSeekFirst(DatabaseChannel);
    EXPECT_FALSE(
        store->StorePrev(DatabaseChannel, 64, key, 255, value));  // the signature stays hidden
    ASSERT_TRUE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, K({0x05}));
    // The channel stops in a gap behind (80) but before (FF 01), so a step back gives the one and
    // a step forward the other. The seek is repeated below because the step back moved the
    // channel.
    store->StoreSeekLast(DatabaseChannel);
    ASSERT_TRUE(store->StorePrev(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, K({0x80}));
    store->StoreSeekLast(DatabaseChannel);
    ASSERT_TRUE(store->StoreNext(DatabaseChannel, 64, key, 255, value));
    EXPECT_EQ(key, Bytes({2, 0xFF, 0x01}));
    EXPECT_EQ(events.fileErrors, 0);
    // The put of the component (00) is accepted, but seeking the first entry then meets it at the
    // start of the level and reports an error in the file. The report doesn't abort here.
    store->StorePut(DatabaseChannel, K({0x00}), "bad");
    store->StoreSeekFirst(DatabaseChannel);
    EXPECT_EQ(events.fileErrors, 1);
}

TEST_F(Store, PrevAfterSeekLastReturnsALevelSpanningSeveralBlocks) {
    int ch = 0;
    store->CreateLevelNew(DatabaseChannel, KL({7}), ch);
    store->StorePut(ch, K({1}), "first");
    for (int i = 0; i < 30; ++i)
        store->StorePut(ch, Key().add(9).addWord(i), std::string(100, 'z'));
    EXPECT_GT(store->StoreBlockCount(DatabaseChannel), 6u);
    std::string key, value;
    store->StoreSeekLast(ch);
    // The end of (9) lies several blocks after its opener. The step back must cross all of that
    // and return the level as one entry, not one of the entries inside it.
    ASSERT_TRUE(store->StorePrev(ch, 64, key, 255, value));
    EXPECT_EQ(key, K({9}));
    EXPECT_EQ(store->CurrentKind(ch), EntryKind::Level);
    ASSERT_TRUE(store->StorePrev(ch, 64, key, 255, value));
    EXPECT_EQ(key, K({1}));
    EXPECT_EQ(value, "first");
    // Nothing lies before (1), so the step fails and the channel stays on it; the step forward
    // then gives (9) again.
    EXPECT_FALSE(store->StorePrev(ch, 64, key, 255, value));
    // Stepping forward over the big level reaches the end of (7).
    ASSERT_TRUE(store->StoreNext(ch, 64, key, 255, value));
    EXPECT_EQ(key, K({9}));
    EXPECT_FALSE(store->StoreNext(ch, 64, key, 255, value));
    store->CloseChannel(ch);
}

TEST_F(Store, PutReplacesLevelsAndKeysAsNeeded) {
    store->StorePut(DatabaseChannel, K({1, 2, 3}), "deep");
    EXPECT_EQ(Get(K({1, 2, 3})), "deep");
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::Key);
    EXPECT_TRUE(store->StoreExists(DatabaseChannel, K({1, 2})));
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::Level);
    // A level key over an existing level empties it.
    store->StorePut(DatabaseChannel, KL({1}), "");
    EXPECT_FALSE(store->StoreExists(DatabaseChannel, K({1, 2})));
    EXPECT_TRUE(store->StoreExists(DatabaseChannel, K({1})));
    // A plain key standing where a level must be gives way.
    store->StorePut(DatabaseChannel, K({5}), "plain");
    store->StorePut(DatabaseChannel, K({5, 6}), "inside");
    EXPECT_EQ(Get(K({5, 6})), "inside");
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::Key);
    // A longer value is stored anew; a value longer than the capacity is cut.
    store->StorePut(DatabaseChannel, K({5, 6}), "inside and longer");
    // With a capacity of 6, "inside and longer" comes back as its first six bytes.
    EXPECT_EQ(Get(K({5, 6}), 6), "inside");
    store->StoreMark(DatabaseChannel, K({8}));
    // Filled beforehand, so the empty result shows that a lookup of a mark clears the string.
    std::string v = "x";
    EXPECT_TRUE(store->StoreGet(DatabaseChannel, K({8}), 255, v));
    EXPECT_EQ(v, "");
    EXPECT_EQ(store->CurrentKind(DatabaseChannel), EntryKind::Key);
    store->StoreDelete(DatabaseChannel, K({5}));
    store->StoreDelete(DatabaseChannel, K({42}));  // missing: ignored
    // Deleting the level (5) took the entry inside it along.
    EXPECT_FALSE(store->StoreExists(DatabaseChannel, K({5, 6})));
    EXPECT_EQ(Check(), "");
    // Each busy signal switched on was switched off again, deletes of missing keys included.
    EXPECT_EQ(events.busyOn, events.busyOff);
    EXPECT_FALSE(events.busyNow);
}

TEST_F(Store, RefusesMalformedKeysAndOversizedEntries) {
    // In the last case key and value are each within their limits: the key has 64 + 64 + 64 + 62 =
    // 254 bytes, the value 255. In a block, three openers take 3 x 64 = 192 bytes and the entry 1
    // + 61 + 1 + 255 = 318, together 510, more than the 502 bytes a block has for entries.
    struct Case {
        std::string key, value;
    } cases[] = {
        {Bytes({2, 'a'}), "v"},
        {std::string(), "v"},
        {Bytes({0}), "v"},
        {Bytes({1, 'a', 0, 1, 'b'}), "v"},
        {Bytes({64}) + std::string(64, 'a'), "v"},
        {[] {
             std::string key;  // four components of 63 bytes: 256 bytes in all
             for (int i = 0; i < 4; ++i) key += static_cast<char>(63) + std::string(63, 'k');
             return key;
         }(),
         "v"},
        {K({1}), std::string(256, 'v')},
        // The openers of the levels and the entry must fit in one block together.
        {Key()
             .add(std::string(63, 'a'))
             .add(std::string(63, 'b'))
             .add(std::string(63, 'c'))
             .add(std::string(61, 'd')),
         std::string(255, 'v')},
    };
    // Each refusal must throw and count exactly one internal error. The checks after the loop show
    // that no refused put left the busy signal on or the structure broken.
    for (const auto& c : cases) {
        int before = events.internalErrors;
        EXPECT_THROW(store->StorePut(DatabaseChannel, c.key, c.value), Abort);
        EXPECT_EQ(events.internalErrors, before + 1);
    }
    EXPECT_FALSE(events.busyNow);
    EXPECT_EQ(Check(), "");
}

// Through a level channel the key is joined to the channel's path: a
// malformed key is refused as such (code 5) before a joined key over 255
// bytes (code 6); a key that fits is stored under the path, by put and delete.
TEST_F(Store, KeysThroughALevelChannelAreJoinedToItsPathOrRefused) {
    // A path of 200 bytes: three components of 63 bytes and one of 7.
    const Key path = Key()
                         .add(std::string(63, 'p'))
                         .add(std::string(63, 'q'))
                         .add(std::string(63, 'r'))
                         .add(std::string(7, 's'));
    // Three times 64 bytes plus 8. The cases below depend on it: a relative key of up to 55 bytes
    // fits the limit of 255, one of 56 doesn't.
    ASSERT_EQ(path.bytes().size(), 200u);
    int ch = 0;
    store->CreateLevelNew(DatabaseChannel, Key(path).level().bytes(), ch);
    // The last case breaks both rules, as its 62 bytes joined to the path would make 262. It
    // expects code 5, so the form of the key has to be checked before the joined length.
    struct Case {
        std::string key;
        int code;  // 0: stored
    } cases[] = {
        {Key().add(std::string(54, 'a')).bytes(), 0},                 // 255 bytes joined
        {Key().add(std::string(55, 'b')).bytes(), 6},                 // 256
        {Key().add(20).add(std::string(54, 'c')).bytes(), 6},         // 257
        {Key().add(std::string(10, 'd')).level().bytes(), 0},         // a level of the path
        {Bytes({2, 'e'}), 5},                                         // runs past its end
        {Bytes({0}), 5},                                              // a marker alone
        {Bytes({64}) + std::string(64, 'f'), 5},                      // component too long
        {Bytes({1, 'g', 0, 1, 'h'}), 5},                              // marker inside
        {Bytes({60}) + std::string(60, 'i') + Bytes({1}), 5},         // malformed and too long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        const int before = events.internalErrors;
        if (c.code == 0) {
            store->StorePut(ch, c.key, "v");
            std::string full = path.bytes() + c.key;
            // A key with the level marker stores a level, which has no value, so the "v" given to
            // the put reads back as empty. The last byte tells the cases apart because no
            // component here ends in zero.
            EXPECT_EQ(Get(full), full.back() == '\0' ? "" : "v");
            store->StoreDelete(ch, c.key);
            EXPECT_EQ(Get(full), "<missing>");
            EXPECT_EQ(events.internalErrors, before);
            continue;
        }
        EXPECT_THROW(store->StorePut(ch, c.key, "v"), Abort);
        EXPECT_EQ(events.lastInternal, c.code);
        EXPECT_THROW(store->StoreDelete(ch, c.key), Abort);
        EXPECT_EQ(events.lastInternal, c.code);
        // The refused put and the refused delete report once each.
        EXPECT_EQ(events.internalErrors, before + 2);
    }
    EXPECT_FALSE(events.busyNow);
    EXPECT_EQ(Check(), "");
}

TEST_F(Store, LevelChannelsStayOnTheirEntriesWhileBlocksSplitAndEmpty) {
    int a = 0, b = 0;
    store->CreateLevelNew(DatabaseChannel, KL({3}), a);
    for (int i = 10; i < 20; ++i) store->StorePut(a, K({i}), std::string(40, 'a'));
    // Channel b is a second channel on the level (3). It is set on (15) while all changes go
    // through a.
    store->DupChannelNew(a, b);
    std::string v;
    ASSERT_TRUE(store->StoreGet(b, K({15}), 255, v));
    // Entries before and after it force splits and move its bytes between blocks.
    for (int i = 0; i < 120; ++i)
        store->StorePut(a, Key().add(14).addWord(i), std::string(50, 'q'));
    for (int i = 0; i < 120; ++i)
        store->StorePut(a, Key().add(16).addWord(i), std::string(50, 'r'));
    std::string key;
    // The puts turned the plain keys (14) and (16) into levels of 120 entries. Seen from (15),
    // each is still one step away, and the value read on the way back shows the channel found its
    // entry after the moves.
    ASSERT_TRUE(store->StorePrev(b, 64, key, 255, v));
    EXPECT_EQ(key, K({14}));
    ASSERT_TRUE(store->StoreNext(b, 64, key, 255, v));
    EXPECT_EQ(key, K({15}));
    EXPECT_EQ(v, std::string(40, 'a'));
    ASSERT_TRUE(store->StoreNext(b, 64, key, 255, v));
    EXPECT_EQ(key, K({16}));
    // Deleting the big level under the channel's current entry: a gap where it was.
    store->StoreDelete(a, K({16}));
    // Channel b stood on (16) when it was deleted through a. It now stands in the gap, so the step
    // gives (17) rather than failing or skipping it.
    ASSERT_TRUE(store->StoreNext(b, 64, key, 255, v));
    EXPECT_EQ(key, K({17}));
    EXPECT_EQ(Check(), "");
    store->CloseChannel(b);
    store->CloseChannel(a);
}

TEST_F(Store, DeletingALevelFreesItsMiddleBlocksWithoutReadingThem) {
    store->StorePut(DatabaseChannel, K({1}), "before");
    for (int i = 0; i < 60; ++i)
        store->StorePut(DatabaseChannel, Key().add(2).addWord(i), std::string(120, 'm'));
    store->StorePut(DatabaseChannel, K({3}), "after");
    std::vector<std::uint32_t> leaves;
    // Follows the link at offset 4 of each leaf, starting from block 2, the first leaf, until a
    // zero link ends the chain. The list must be taken before the delete breaks it up.
    for (std::uint32_t b = 2; b; b = WordAt(Cached(b), 4)) leaves.push_back(b);
    ASSERT_GT(leaves.size(), 10u);
    std::uint32_t blocks = store->StoreBlockCount(DatabaseChannel);
    Reopen();
    // Opening the file reads blocks too, so the counts are cleared after it. With a new cache, a
    // block the delete looks at shows up as a read.
    fs.reads.clear();
    store->StoreDelete(DatabaseChannel, K({2}));
    int middleReads = 0;
    // Leaves out the first and last leaf, which hold the neighbours (1) and (3) and the two ends
    // of the level. The blocks between them belong wholly to (2) and can be freed through the
    // index.
    for (std::size_t i = 1; i + 1 < leaves.size(); ++i) middleReads += fs.reads[leaves[i]];
    EXPECT_LE(middleReads, 2);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Get(K({1})), "before");
    EXPECT_EQ(Get(K({3})), "after");
    EXPECT_NE(WordAt(Cached(1), 2), 0);  // free list
    // New entries reuse the freed blocks before the file grows.
    for (int i = 0; i < 40; ++i)
        store->StorePut(DatabaseChannel, Key().add(4).addWord(i), std::string(120, 'n'));
    // Forty entries need fewer blocks than the sixty deleted ones gave back, so the file must not
    // grow.
    EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), blocks);
    EXPECT_EQ(Check(), "");
}

TEST_F(Store, CompressMergesLeavesAndChannelsFollowTheirEntries) {
    for (int i = 0; i < 100; ++i)
        store->StorePut(DatabaseChannel, Key().addWord(i), std::string(90, 'c'));
    // Keeps every fifth entry, 20 of 100, which leaves the blocks thinly filled and easy to merge.
    for (int i = 0; i < 100; ++i)
        if (i % 5) store->StoreDelete(DatabaseChannel, Key().addWord(i));
    int ch = 0;
    store->DupChannelNew(DatabaseChannel, ch);
    std::string v, key;
    ASSERT_TRUE(store->StoreGet(ch, Key().addWord(50), 255, v));
    std::uint32_t blocks = store->StoreBlockCount(DatabaseChannel);
    // Returns the number of blocks freed. They stay in the file for reuse, so the block count
    // below doesn't change.
    int freed = store->engine().CompressFile(DatabaseChannel);
    EXPECT_GT(freed, 5);
    EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), blocks);
    EXPECT_EQ(Check(), "");
    // The channel was set on 50 before its bytes moved to another place. Next must give 55, and
    // two steps back go over 50 to 45.
    ASSERT_TRUE(store->StoreNext(ch, 64, key, 255, v));
    EXPECT_EQ(key, Key().addWord(55).bytes());
    ASSERT_TRUE(store->StorePrev(ch, 64, key, 255, v));
    ASSERT_TRUE(store->StorePrev(ch, 64, key, 255, v));
    EXPECT_EQ(key, Key().addWord(45).bytes());
    for (int i = 0; i < 100; i += 5) EXPECT_EQ(Get(Key().addWord(i)), std::string(90, 'c'));
    // A second run finds nothing left to merge.
    EXPECT_EQ(store->engine().CompressFile(DatabaseChannel), 0);
    store->CloseChannel(ch);
}

// --------------------------------------------------------------- channels

TEST_F(Store, ChannelNumbersAreHandedOutRoundRobin) {
    std::vector<int> got;
    // Forty requests use up the whole range, so the first and the last number handed out are its
    // ends.
    for (int i = 0; i < 40; ++i) {
        int ch = 0;
        store->ChannelAlloc(ch);
        got.push_back(ch);
    }
    EXPECT_EQ(got.front(), FirstDynamicChannel);
    EXPECT_EQ(got.back(), LastDynamicChannel);
    int ch = 0;
    // The forty-first request finds no free number and is reported and aborted.
    EXPECT_THROW(store->ChannelAlloc(ch), Abort);
    EXPECT_EQ(events.tooMany, 1);
    store->ChannelFree(30);
    store->ChannelFree(25);
    store->ChannelAlloc(ch);
    // The numbers were freed as 30, then 25, but the search runs upward from the last one handed
    // out. It wraps round at the end of the range and meets 25 first.
    EXPECT_EQ(ch, 25);
    store->ChannelAlloc(ch);
    EXPECT_EQ(ch, 30);
    // The peak counts channels in use at one time, so handing out 25 and 30 again doesn't raise
    // it.
    EXPECT_EQ(store->ChannelPeak(), 40);
    // All dynamic numbers are in use at this point, so the refusal means that 20 is not one of
    // them.
    EXPECT_THROW(store->ChannelFree(20), Abort);
    EXPECT_EQ(events.internalErrors, 1);
    store->ChannelsReset();
    store->ChannelAlloc(ch);
    EXPECT_EQ(ch, FirstDynamicChannel);
    // The reset released all numbers and also restarted the round at the first one.
    EXPECT_EQ(store->ChannelsInUse(), 1);
}

TEST_F(Store, FreeChannelsAndMissingLevelsAreReported) {
    std::string v;
    // Channel 12 was never opened, which counts as an internal error and not as an error in the
    // file.
    EXPECT_THROW(store->StoreGet(12, K({1}), 255, v), Abort);
    EXPECT_EQ(events.internalErrors, 1);
    int ch = 0;
    // From here on a report of an error in the file throws as well, so the failed opens below can
    // be caught.
    events.abortOnErrorInFile = true;
    EXPECT_THROW(store->OpenLevelNew(DatabaseChannel, K({9}), ch), Abort);
    EXPECT_EQ(events.fileErrors, 1);
    EXPECT_EQ(store->ChannelsInUse(), 0);  // the number went back
    // A plain key of that name is no better than a missing level. Both failed opens must give back
    // the channel number they had taken.
    store->StorePut(DatabaseChannel, K({9}), "key, no level");
    EXPECT_THROW(store->OpenLevelNew(DatabaseChannel, K({9}), ch), Abort);
    EXPECT_EQ(store->ChannelsInUse(), 0);
    store->StorePut(DatabaseChannel, KL({9}), "");
    store->OpenLevelNew(DatabaseChannel, K({9}), ch);
    store->StorePut(ch, K({1}), "in");
    int next = 0;
    std::string key;
    store->StoreSeekFirst(DatabaseChannel);
    ASSERT_TRUE(store->StoreNextOpen(DatabaseChannel, 64, key, next));
    EXPECT_EQ(key, K({9}));
    EXPECT_TRUE(store->StoreGet(next, K({1}), 255, v));
    EXPECT_EQ(v, "in");
    // A channel on a deleted level is dead: using it is "Error in file".
    store->StoreDelete(DatabaseChannel, K({9}));
    EXPECT_THROW(store->StoreGet(ch, K({1}), 255, v), Abort);
    // A dead channel can still be closed, and has to be, since it keeps its number until then.
    store->CloseChannel(ch);
    store->StoreClose(next);
    EXPECT_FALSE(store->ChannelOpen(next));
}

// Walking a level of levels with StoreNextOpen, as the index scans do: levels
// of several blocks, a nested level skipped inside them, the new channel's
// slot reused while still open, and a channel opened onto its own number.
TEST_F(Store, NextOpenWalksLevelsSpanningBlocks) {
    std::vector<std::vector<std::string>> expected;
    for (int i = 1; i <= 30; ++i) {
        std::vector<std::string>& keys = expected.emplace_back();
        // Puts a level (200) holding only (7) into every fifth level. It sorts last, as the plain
        // keys run up to at most 90, so its key is added to the expected list after them.
        if (i % 5 == 0) store->StoreMark(DatabaseChannel, K({i, 200, 7}));
        for (int j = 1; j <= 3 * i; ++j) {
            store->StorePut(DatabaseChannel, K({i, j}), std::string(40, 'v'));
            keys.push_back(K({j}));
        }
        if (i % 5 == 0) keys.push_back(K({200}));
    }
    ASSERT_GT(store->StoreBlockCount(DatabaseChannel), 30u);
    std::string key, value;
    store->StoreSeekFirst(DatabaseChannel);
    for (int i = 1; i <= 30; ++i) {
        SCOPED_TRACE(i);
        // Opens onto channel 21 each time. It is closed only in every third round, so in the
        // others the open must first let go of the level the channel still holds.
        ASSERT_TRUE(store->StoreNextOpen(DatabaseChannel, 64, key, 21));
        EXPECT_EQ(key, K({i}));
        std::vector<std::string> got;
        while (store->StoreNext(21, 64, key, 255, value)) {
            got.push_back(key);
            // Only the nested level (200) has an empty value; stepping must return it as a single
            // entry and not go into it.
            EXPECT_EQ(value,
                      store->CurrentKind(21) == EntryKind::Level ? "" : std::string(40, 'v'));
        }
        EXPECT_EQ(got, expected[static_cast<std::size_t>(i - 1)]);
        if (i % 3 == 0) store->StoreClose(21);
    }
    EXPECT_FALSE(store->StoreNextOpen(DatabaseChannel, 64, key, 21));
    // After the last level there is nothing to open, and the channel is left closed.
    EXPECT_FALSE(store->ChannelOpen(21));
    store->StoreOpenLevel(DatabaseChannel, K({5}), 22);
    // Level (5) has the keys 1 to 15, so the lookup sets channel 22 on the last one and the next
    // entry is the level (200).
    store->StoreGet(22, K({15}), 0, value);
    // Source and target are the same channel: its place in (5) must be used before it is
    // overwritten with the place in (200). The checks below find (7) and no longer find (1), which
    // is an entry of (5).
    ASSERT_TRUE(store->StoreNextOpen(22, 64, key, 22));
    EXPECT_EQ(key, K({200}));
    ASSERT_TRUE(store->StoreNext(22, 64, key, 255, value));
    EXPECT_EQ(key, K({7}));
    EXPECT_FALSE(store->StoreNext(22, 64, key, 255, value));
    EXPECT_TRUE(store->StoreExists(22, K({7})));
    EXPECT_FALSE(store->StoreExists(22, K({1})));
    store->StoreClose(22);
    EXPECT_EQ(Check(), "");
}

// A malformed entry inside a level that StoreNextOpen steps over is damage.
TEST_F(Store, NextOpenReportsDamageInsideASkippedLevel) {
    for (int i = 1; i <= 3; ++i) store->StoreMark(DatabaseChannel, K({1, i}));
    store->StoreMark(DatabaseChannel, K({2, 1}));
    store->StoreFlushAll();
    // Block 2: the signature entry (positions 1-15), the opener C1 01, then
    // the mark 81 01 at position 18 (byte 27), which becomes a mark without
    // a component.
    ASSERT_EQ(Cached(2)[25], 0xC1);
    ASSERT_EQ(Cached(2)[27], 0x81);
    store->StoreClose(DatabaseChannel);
    // Changed in the file while no store has it open, so a write-back can't undo it and the new
    // store reads the changed byte.
    fs.files["s.db"]->blocks[1][27] = 0x80;
    store = std::make_unique<KeyedStore>(fs, events, 11);
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    std::string key;
    store->StoreSeekFirst(DatabaseChannel);
    // Opening the level (1) doesn't look at its entries yet, so nothing is reported here.
    ASSERT_TRUE(store->StoreNextOpen(DatabaseChannel, 64, key, 21));
    EXPECT_EQ(key, K({1}));
    EXPECT_EQ(events.damaged, 0);
    // To reach (2) the step has to cross the contents of (1), where the mark without a component
    // now stands. The target channel must stay closed.
    EXPECT_THROW(store->StoreNextOpen(DatabaseChannel, 64, key, 22), Abort);
    EXPECT_EQ(events.damaged, 1);
    EXPECT_FALSE(store->ChannelOpen(22));
    store->StoreClose(21);
}

// The place a report names is the program's line that called the store: the
// same for every report from that line, another for another line, and the
// outermost operation's even when the report comes from an operation it runs.
TEST_F(Store, ReportsNameTheCallSiteOfTheOutermostOperation) {
    events.abortOnErrorInFile = true;
    std::string v;
    int ch = 0;
    // Has to stand directly above the call it measures, as do lineB and lineC; a line put in
    // between makes the expected number wrong.
    const auto lineA = __LINE__ + 1;
    auto openMissing = [&] { store->OpenLevelNew(DatabaseChannel, K({9}), ch); };
    // Both calls go through the same lambda, so their reports must name the same place, the line
    // inside it, and not the lines of these two checks.
    EXPECT_THROW(openMissing(), Abort);
    EXPECT_THROW(openMissing(), Abort);
    const auto lineB = __LINE__ + 1;
    EXPECT_THROW(store->StoreGet(12, K({1}), 255, v), Abort);
    events.abortOnErrorInFile = false;
    store->StorePut(DatabaseChannel, std::string("\x01\x00\x00", 2), "");  // the key (0x00)
    const auto lineC = __LINE__ + 1;
    store->StoreSeekFirst(DatabaseChannel);  // meets (0x00): reported, the user goes on
    // Two reports from lineA and one each from lineB and lineC. The put of (00) adds none.
    ASSERT_EQ(events.sites.size(), 4u);
    const SourceLocation& a = events.sites[0];
    EXPECT_EQ(a.line(), lineA);
    EXPECT_EQ(events.sites[1].line(), a.line());
    EXPECT_EQ(events.sites[1].column(), a.column());
    EXPECT_STREQ(events.sites[1].function_name(), a.function_name());
    EXPECT_STREQ(events.sites[1].file_name(), a.file_name());
    EXPECT_EQ(events.sites[2].line(), lineB);
    EXPECT_EQ(events.sites[3].line(), lineC);
    // The first place is inside the lambda and the third directly in the test body, so the
    // function names differ.
    EXPECT_STRNE(events.sites[2].function_name(), a.function_name());
    EXPECT_EQ(events.fileErrors, 3);
    EXPECT_EQ(events.internalErrors, 1);
}

// ------------------------------------------------------------------ cache

TEST_F(Store, CacheDefersWritesAndIdleFlushStopsAtAKey) {
    store->StorePut(DatabaseChannel, K({1}), "one");
    for (int i = 0; i < 10; ++i)
        store->StorePut(DatabaseChannel, Key().add(2).addWord(i), std::string(200, 'c'));
    // New blocks are on the disk at once, the changes only in the cache.
    EXPECT_EQ(fs.files["s.db"]->blocks.size(), store->StoreBlockCount(DatabaseChannel));
    int dirty = store->engine().cache().dirtyCount();
    // The stopped flush below writes two buffers, so there must be more than two for it to leave
    // some behind.
    ASSERT_GT(dirty, 2);
    // Lets the key arrive at a later poll, after some writing has been done. The flush must notice
    // it between writes and return with the rest still dirty.
    events.keyAfterPolls = 1;
    bool key = false;
    store->StoreIdleFlush(key);
    EXPECT_TRUE(key);
    EXPECT_EQ(store->engine().cache().dirtyCount(), dirty - 2);
    events.keyAfterPolls = -1;
    int commits = fs.files["s.db"]->commits;
    store->StoreIdleFlush(key);
    EXPECT_FALSE(key);
    EXPECT_EQ(store->engine().cache().dirtyCount(), 0);
    // The new blocks made the file grow, so the complete flush commits it once. The stopped flush
    // had not done so.
    EXPECT_EQ(fs.files["s.db"]->commits, commits + 1);
    store->StoreFlushAll();
    EXPECT_EQ(fs.files["s.db"]->commits, commits + 1);  // nothing grew since
    // Closing writes back and leaves no buffer attached.
    store->StorePut(DatabaseChannel, K({1}), "ONE");
    store->StoreClose(DatabaseChannel);
    EXPECT_EQ(store->engine().cache().dirtyCount(), 0);
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    EXPECT_EQ(Get(K({1})), "ONE");
}

TEST(BlockCacheUnit, LeastRecentlyUsedReplacement) {
    MemoryFileSystem fs;
    FileStatus st;
    StoreFile f;
    f.file = fs.createBlockFile("c", st);
    f.id = 1;
    BlockCache cache(11);
    EXPECT_EQ(cache.size(), 11);
    // Each new block takes a buffer, and the twelfth finds none free, so the one unused for
    // longest is given up.
    for (std::uint32_t n = 1; n <= 12; ++n) ASSERT_NE(cache.NewBlock(f, n), nullptr);
    // Twelve blocks through eleven buffers: block 1 went out, 2..12 are held.
    EXPECT_EQ(cache.Find(f, 1), nullptr);
    cache.GetBlock(f, 2)->dirty = true;  // 2 becomes the most recently used
    fs.reads.clear();
    // Block 1 has to be read back from the file, counted as one read below. Had block 2 not just
    // been used, it would have been the one to go.
    ASSERT_NE(cache.GetBlock(f, 1), nullptr);  // reuses the tail: block 3
    EXPECT_EQ(cache.Find(f, 3), nullptr);
    EXPECT_NE(cache.Find(f, 2), nullptr);
    EXPECT_EQ(fs.reads[1], 1);
    // The file has only twelve blocks, so the read fails and the caller gets null instead of a
    // buffer.
    EXPECT_EQ(cache.GetBlock(f, 99), nullptr);  // unreadable
    // Lets go of all buffers of the file, block 2 with its dirty mark included.
    cache.DetachFile(f);
    EXPECT_EQ(cache.Find(f, 2), nullptr);
    EXPECT_EQ(cache.dirtyCount(), 0);
}

// A block file in memory that records each call writing blocks: (first block, blocks).
class RunRecordingFile : public MemoryBlockFile {
  public:
    std::vector<std::pair<std::uint32_t, int>> calls;
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        calls.emplace_back(n, 1);
        return MemoryBlockFile::writeBlock(n, buf);
    }
    // Records the whole run as one call. The blocks are then written by the base class's function,
    // named in full, because a virtual call would come back to writeBlock above and record each
    // block again.
    int writeBlocks(std::uint32_t first, const std::uint8_t* const* bufs, int count,
                    FileStatus& status) override {
        calls.emplace_back(first, count);
        for (int i = 0; i < count; ++i)
            MemoryBlockFile::writeBlock(first + static_cast<std::uint32_t>(i), bufs[i]);
        status = FileStatus::Ok;
        return count;
    }
};

// All eleven buffers start out holding blocks 1 to 11, clean. The raw file pointer stays good as
// long as f, which owns the file.
class BlockCacheRuns : public ::testing::Test {
  protected:
    StoreFile f;
    RunRecordingFile* file = nullptr;
    BlockCache cache{11};
    void SetUp() override {
        auto owned = std::make_unique<RunRecordingFile>();
        file = owned.get();
        f.file = std::move(owned);
        f.id = 1;
        for (std::uint32_t n = 1; n <= 11; ++n) ASSERT_NE(cache.NewBlock(f, n), nullptr);
        // Making the blocks wrote them to the file; those calls are dropped so that a test sees
        // only its own.
        file->calls.clear();
    }
    // Changes block n in the cache (making it the most recently used).
    void Change(std::uint32_t n) {
        BlockCache::Buffer* b = cache.GetBlock(f, n);
        ASSERT_NE(b, nullptr);
        // Marks the block with its own number, so that a block written to the wrong place of a run
        // shows up in ExpectOnFile.
        b->data[20] = static_cast<std::uint8_t>(n);
        b->dirty = true;
    }
    // Reads from the file itself and not through the cache, so it shows what was really written.
    void ExpectOnFile(std::uint32_t n, std::uint8_t byte) {
        std::array<std::uint8_t, BlockSize> got{};
        ASSERT_EQ(file->readBlock(n, got.data()), FileStatus::Ok);
        EXPECT_EQ(got[20], byte) << "block " << n;
    }
};

TEST_F(BlockCacheRuns, AFlushWritesNeighboursInOneCallInBlockOrder) {
    // The order of use is mixed on purpose. Sorted, the blocks form the runs 2 to 4 and 7 to 9, so
    // the two calls below are (2, 3 blocks) and (7, 3 blocks).
    for (std::uint32_t n : {7u, 3u, 9u, 2u, 4u, 8u}) Change(n);
    EXPECT_TRUE(cache.FlushBuffers());
    using Calls = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(file->calls, (Calls{{2, 3}, {7, 3}}));
    EXPECT_EQ(cache.dirtyCount(), 0);
    for (std::uint32_t n : {2u, 3u, 4u, 7u, 8u, 9u}) ExpectOnFile(n, static_cast<std::uint8_t>(n));
    // Block 5 was not changed and must not have been written as a filler between the runs.
    ExpectOnFile(5, 0);
}

TEST_F(BlockCacheRuns, ABufferGivenUpTakesItsDirtyNeighboursAlong) {
    Change(5);
    Change(6);
    Change(4);
    Change(9);
    // Block 5 is the least recently used once the others have been used since.
    for (std::uint32_t n : {4u, 6u, 9u, 1u, 2u, 3u, 7u, 8u, 10u, 11u}) cache.GetBlock(f, n);
    // The cache is full, so block 12 takes the buffer of block 5. Its content is dirty and must be
    // written before the buffer is reused, together with 4 and 6 in one call; the new block itself
    // follows as a second one.
    ASSERT_NE(cache.NewBlock(f, 12), nullptr);
    using Calls = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(file->calls, (Calls{{4, 3}, {12, 1}}));
    EXPECT_EQ(cache.Find(f, 5), nullptr);
    ASSERT_NE(cache.Find(f, 4), nullptr);
    EXPECT_FALSE(cache.Find(f, 4)->dirty);  // written, still held
    // Block 9 is dirty too but doesn't join up with 4 to 6, so it waits for a later write.
    EXPECT_TRUE(cache.Find(f, 9)->dirty);   // not a neighbour
    for (std::uint32_t n : {4u, 5u, 6u}) ExpectOnFile(n, static_cast<std::uint8_t>(n));
}

// ---------------------------------------------------------------- disk full

class DiskFull : public Store {
  protected:
    // The limits below are the database file's: its journal has room.
    void SetUp() override {
        // The file is created while growth is still unlimited; the tests set their limits
        // afterwards.
        Store::SetUp();
        fs.growthExempt.insert("s.db-journal");
    }
    std::vector<std::pair<std::string, std::string>> Snapshot() {
        return Flatten(*store, DatabaseChannel);
    }
};

TEST_F(DiskFull, CompressionMakesRoomAndTheInsertionCompletes) {
    for (int i = 0; i < 200; ++i)
        store->StorePut(DatabaseChannel, Key().addWord(i), std::string(60, 'd'));
    // Deletes three of every four entries. The ones left, 3, 7, 11 and so on, share leaves that
    // can be merged.
    for (int i = 0; i < 200; i += 4)
        for (int j = i; j < i + 3; ++j) store->StoreDelete(DatabaseChannel, Key().addWord(j));
    // With an empty free list, the puts below can only get blocks by growing the file, which is
    // refused, or by compressing it.
    ASSERT_EQ(WordAt(Cached(1), 2), 0);  // no free block yet
    fs.growthsLeft = 0;
    for (int i = 0; i < 8; ++i)
        store->StorePut(DatabaseChannel, Key().add("new").addWord(i), std::string(200, 'n'));
    // One compression has to free enough blocks for all eight puts; a second question would mean
    // that the first had not.
    EXPECT_EQ(events.askCompress, 1);
    EXPECT_EQ(events.compressDone, 1);
    EXPECT_EQ(events.compressFailures, 0);
    EXPECT_GT(fs.growthRefusals, 0);
    EXPECT_EQ(Check(), "");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Get(Key().add("new").addWord(i)), std::string(200, 'n'));
    // The entries that were moved together must have kept their values.
    for (int i = 3; i < 200; i += 4) EXPECT_EQ(Get(Key().addWord(i)), std::string(60, 'd'));
}

TEST_F(DiskFull, NothingToFreeAbortsWithTheFileUnchanged) {
    // Two entries fill each leaf: no two neighbours can be merged.
    for (int i = 0; i < 150; ++i)
        store->StorePut(DatabaseChannel, Key().addWord(2 * i), std::string(240, 'f'));
    ASSERT_EQ(WordAt(Cached(1), 2), 0);
    fs.growthsLeft = 0;
    int refused = -1;
    // The odd keys fall between the even ones, so each goes into a leaf that is probably full. The
    // loop ends at the first put that finds no room.
    for (int i = 0; i < 150 && refused < 0; ++i) {
        // Taken before each put, since it isn't known in advance which one will be refused.
        auto before = Snapshot();
        std::uint32_t blocks = store->StoreBlockCount(DatabaseChannel);
        try {
            store->StorePut(DatabaseChannel, Key().addWord(2 * i + 1), std::string(240, 'g'));
        } catch (const Abort&) {
            refused = i;
            EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), blocks);
            EXPECT_TRUE(Snapshot() == before);
        }
    }
    ASSERT_GE(refused, 0);
    EXPECT_EQ(events.askCompress, 1);
    // The user was asked once and the compression ran, but it freed too little for the put.
    EXPECT_EQ(events.compressFailures, 1);
    EXPECT_FALSE(events.busyNow);
    EXPECT_EQ(Check(), "");
    // Still usable once space is back.
    fs.growthsLeft = -1;
    store->StorePut(DatabaseChannel, Key().addWord(2 * refused + 1), std::string(240, 'g'));
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Get(Key().addWord(2 * refused + 1)), std::string(240, 'g'));
}

// A refused change puts every block back byte for byte, the bytes past a
// block's entries included (a file of another build may hold anything
// there): here the openers and closers of one or two new levels go into a
// leaf first, and then the key inside finds no room and no block.
TEST_F(DiskFull, ARefusedChangeLeavesEveryBlockByteForByte) {
    for (int i = 0; i < 150; ++i)
        store->StorePut(DatabaseChannel, Key().addWord(2 * i), std::string(240, 'f'));
    store->StoreFlushAll();
    store->StoreClose(DatabaseChannel);
    int n = 0;
    for (Block& b : fs.files["s.db"]->blocks) {
        // Word 8 of a block is the length of its entries, which begin at byte 10, so the loop
        // fills everything behind them.
        const int used = WordAt(b, 8);
        ++n;
        // The filling depends on the position and on the block number, so a tail that was cleared,
        // shifted or taken from another block would differ.
        for (int at = 10 + used; at < static_cast<int>(b.size()); ++at)
            b[at] = static_cast<std::uint8_t>(0xA5 ^ at ^ (n * 37));
    }
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    ASSERT_EQ(Check(), "");
    ASSERT_EQ(WordAt(Cached(1), 2), 0);
    fs.growthsLeft = 0;
    auto images = [&] {
        std::vector<Block> all;
        for (std::uint32_t n = 1; n <= store->StoreBlockCount(DatabaseChannel); ++n)
            all.push_back(Cached(n));
        return all;
    };
    // Collects six refusals. Even rounds need one new level and odd rounds two, so the undo is
    // tried with a different number of openers already placed.
    int refused = 0;
    for (int i = 0; i < 150 && refused < 6; ++i) {
        const auto before = images();
        Key key = Key().addWord(2 * i + 1);
        if (i % 2) key.add(5);
        try {
            store->StorePut(DatabaseChannel, Key(key).add(7), std::string(240, 'g'));
        } catch (const Abort&) {
            ++refused;
            // Compares whole blocks, not just entries, so the filled tails and the header words
            // are checked too.
            EXPECT_TRUE(images() == before) << "put " << i;
        }
    }
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(Check(), "");
}

TEST_F(DiskFull, AChangeNeedingSeveralBlocksNeverStopsHalfway) {
    // Insert in order until the root grows; before each put only some of the
    // blocks it may need can be had.
    std::map<std::string, std::string> model;
    // Runs until the root reaches level 3, which takes splits of leaves, index blocks and the root
    // itself. The limit of 3000 puts ends the loop if that never happens.
    for (int i = 0; i < 3000 && WordAt(Cached(1), 0) < 3; ++i) {
        // The counter follows 48 equal bytes with its high byte first, so the keys go up in order.
        // Their length makes the index entries large, so few fit in a block and the tree grows
        // quickly.
        std::string k =
            Key().add(std::string(48, 'k') + static_cast<char>(i >> 8) + static_cast<char>(i));
        std::string v(40 + i % 50, 'v');
        // Allows 0, 1 or 2 new blocks in turn. A split that needs more must be refused before it
        // has changed anything, or be undone.
        fs.growthsLeft = i % 3;
        try {
            store->StorePut(DatabaseChannel, k, v);
            model[k] = v;
        } catch (const Abort&) {
            ASSERT_EQ(Check(), "") << "after refused put " << i;
            // A refused key must not be there at all. It isn't tried again, so the model simply
            // leaves it out.
            ASSERT_EQ(Get(k), "<missing>");
        }
        fs.growthsLeft = -1;
        if (i % 50 == 0) {
            ASSERT_EQ(Check(), "");
        }
    }
    // If no put had been refused, the checks in the catch branch would never have run.
    EXPECT_GT(events.compressFailures, 0);
    EXPECT_EQ(WordAt(Cached(1), 0), 3);
    EXPECT_EQ(Check(), "");
    for (const auto& [k, v] : model) ASSERT_EQ(Get(k), v);
}

TEST_F(DiskFull, TheBlockCapIsTreatedLikeAFullDisk) {
    for (int i = 0; i < 2; ++i)
        store->StorePut(DatabaseChannel, Key().addWord(i), std::string(240, 'c'));
    store->StoreFlushAll();
    store->StoreClose(DatabaseChannel);
    // Pretend the file already has 65,535 blocks (the extra ones unused).
    auto& disk = fs.files["s.db"]->blocks;
    // The added blocks are all zero and no index entry points to them.
    disk.resize(65535);
    // Bytes 4 and 5 of block 1 hold the block count, low byte first. FF FF is 65,535, the most two
    // bytes can hold, so no further block can be numbered.
    disk[0][4] = 0xFF;
    disk[0][5] = 0xFF;
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    bool refused = false;
    for (int i = 10; i < 20 && !refused; ++i) {
        auto before = Flatten(*store, DatabaseChannel);
        try {
            store->StorePut(DatabaseChannel, Key().addWord(i), std::string(240, 'x'));
        } catch (const Abort&) {
            refused = true;
            EXPECT_TRUE(Flatten(*store, DatabaseChannel) == before);
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(events.compressFailures, 1);
    // The disk itself had room, so only the cap can have stopped the growth, and the file must be
    // as long as before.
    EXPECT_EQ(disk.size(), 65535u);
}

// ------------------------------------------------------- opening, damage

TEST(StoreOpenChecks, HeaderChecksGiveTheStoreError) {
    // Each case changes one byte of a new file with two blocks. For the block count, setting its
    // high byte to 1 turns 2 into 258. The signature entry has its tag at byte 10, the value
    // length at 11 and the text from 12, so byte 16 is the digit after HBAM; that one alone gives
    // error 6 instead of 5.
    struct Case {
        const char* what;
        int block, offset, byte;  // block 0: no change
        std::uint8_t error;
    } cases[] = {
        {"sound", 0, 0, 0, 0},
        {"root Level 0", 1, 0, 0, 5},
        {"root FirstOwn 2", 1, 6, 2, 5},
        {"root Used 600", 1, 9, 2, 5},
        {"leaf Level 1", 2, 0, 1, 5},
        {"leaf Used 1", 2, 8, 1, 5},
        {"signature tag", 2, 10, 0x01, 5},
        {"signature text", 2, 12, 'X', 5},
        {"other version", 2, 16, '2', 6},
        {"block count beyond the file", 1, 5, 1, 5},
    };
    for (const auto& c : cases) {
        MemoryFileSystem fs;
        RecordingEvents events;
        KeyedStore store(fs, events, 11);
        ASSERT_TRUE(store.StoreCreate(1, "h.db"));
        store.StoreClose(1);
        if (c.block) {
            fs.files["h.db"]->blocks[c.block - 1][c.offset] = static_cast<std::uint8_t>(c.byte);
        }
        // Channel, result and error code must agree: the channel is open only if the open
        // succeeded and the code is 0.
        EXPECT_EQ(store.StoreOpen(1, "h.db"), c.error == 0) << c.what;
        EXPECT_EQ(store.StoreErrorCode(), c.error) << c.what;
        EXPECT_EQ(store.ChannelOpen(1), c.error == 0) << c.what;
        EXPECT_FALSE(events.soft) << c.what;
    }
}

TEST(StoreOpenChecks, FileErrorsGiveTheStoreError) {
    MemoryFileSystem fs;
    RecordingEvents events;
    KeyedStore store(fs, events, 11);
    EXPECT_FALSE(store.StoreOpen(1, "none.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreNotFound);
    EXPECT_FALSE(store.StoreOpen(1, ""));
    EXPECT_EQ(store.StoreErrorCode(), StoreInvalidName);
    EXPECT_FALSE(store.StoreCreate(1, "bad?.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreInvalidName);
    // A new file has two blocks, and the second one is refused, so the creation fails as a whole.
    fs.growthsLeft = 1;
    EXPECT_FALSE(store.StoreCreate(1, "full.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreNotCreated);
    fs.growthsLeft = -1;
    ASSERT_TRUE(store.StoreCreate(1, "one.db"));
    store.StoreClose(1);
    // Cuts off the leaf and keeps only the root, too little to be a store file.
    fs.files["one.db"]->blocks.resize(1);
    EXPECT_FALSE(store.StoreOpen(1, "one.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreNotAStore);
    // Raises the critical condition while the open is running. The file is still cut short, yet
    // the result must be the cancellation and not the complaint about the file.
    fs.onOpen = [&] { events.critical = true; };
    EXPECT_FALSE(store.StoreOpen(1, "one.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreCancelled);
    EXPECT_FALSE(store.ChannelOpen(1));
    EXPECT_EQ(events.busyOn, events.busyOff);
}

class Damage : public Store {
  protected:
    // Makes enough entries for a long chain of leaves, and flushes them so that the file's blocks
    // can be changed or copied directly.
    void Fill() {
        for (int i = 0; i < 120; ++i)
            store->StorePut(DatabaseChannel, Key().addWord(i), std::string(80, 'd'));
        store->StoreFlushAll();
    }
    // Reopens with the file's bytes changed.
    void Corrupt(std::uint32_t block, int offset, std::initializer_list<int> bytes) {
        // The store must be closed first: its write-back would otherwise cover the changed bytes,
        // and its cache would hide them.
        store->StoreClose(DatabaseChannel);
        int i = 0;
        for (int b : bytes)
            fs.files["s.db"]->blocks[block - 1][offset + i++] = static_cast<std::uint8_t>(b);
        store = std::make_unique<KeyedStore>(fs, events, 11);
        // The open has to succeed, so this helper only suits damage that the checks at opening
        // don't look for.
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "s.db"));
    }
    // Runs a round of operations; each either works or is reported and aborted.
    int Exercise() {
        int aborted = 0;
        // Catches only Abort, the way out after a report. Any other exception leaves the lambda
        // and fails the test.
        auto attempt = [&](auto&& op) {
            try {
                op();
            } catch (const Abort&) {
                ++aborted;
            }
        };
        std::string k, v;
        for (int i = 0; i < 120; i += 7) {
            attempt([&] { store->StoreGet(DatabaseChannel, Key().addWord(i), 255, v); });
            attempt(
                [&] { store->StorePut(DatabaseChannel, Key().addWord(i), std::string(90, 'e')); });
            attempt([&] { store->StoreDelete(DatabaseChannel, Key().addWord(i + 1)); });
            attempt([&] { store->StoreNext(DatabaseChannel, 64, k, 255, v); });
            attempt([&] { store->StorePrev(DatabaseChannel, 64, k, 255, v); });
        }
        attempt([&] { store->StoreSeekLast(DatabaseChannel); });
        // More steps than there are entries, so a walk over the whole chain has to end or be
        // reported, even if the chain runs in a circle.
        for (int i = 0; i < 200; ++i)
            attempt([&] { store->StorePrev(DatabaseChannel, 64, k, 255, v); });
        EXPECT_FALSE(events.busyNow);
        return aborted;
    }
};

TEST_F(Damage, DamageMetLaterIsReportedAndNeverCrashes) {
    Fill();
    Block two = Cached(2);
    // Follows two links from the first leaf to the third one. The root and the leaf with the
    // signature stay as they were, so the file still opens.
    std::uint32_t third = WordAt(Cached(WordAt(two, 4)), 4);
    // 58 02 is a length of 600, over the 502 bytes for entries. The looping leaf names itself as
    // its next one. Bytes 12 and 13 of block 1 are the first child pointer, set to 0x7FFF = 32767,
    // far past the end. The tag 80 is a mark without a component.
    struct Case {
        const char* what;
        std::uint32_t block;
        int offset;
        std::initializer_list<int> bytes;
    } cases[] = {
        {"Used beyond 502", third, 8, {0x58, 0x02}},
        {"chain loops back",
         third,
         4,
         {static_cast<int>(third & 0xFF), static_cast<int>(third >> 8)}},
        {"child pointer past the end", 1, 12, {0xFF, 0x7F}},
        {"malformed tag", third, 10, {0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts are cleared so that each case has to bring its own report.
        events.damaged = events.fileErrors = 0;
        Corrupt(c.block, c.offset, c.bytes);
        // At least one operation must have met the damage and been aborted; a round without any
        // would mean that it went unnoticed.
        EXPECT_GT(Exercise(), 0);
        EXPECT_GT(events.damaged + events.fileErrors, 0);
        // Mend the bytes again from a fresh file for the next case.
        store->StoreClose(DatabaseChannel);
        fs.files.clear();
        store = std::make_unique<KeyedStore>(fs, events, 11);
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, "s.db"));
        Fill();
    }
}

TEST_F(Damage, RandomlyCorruptedFilesNeverCrashOrHang) {
    Fill();
    store->StoreClose(DatabaseChannel);
    std::vector<Block> pristine = fs.files["s.db"]->blocks;
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // Starts each round from the intact copy, because the round before changed the blocks by
        // its damage and by its own puts and deletes.
        fs.files["s.db"]->blocks = pristine;
        auto& blocks = fs.files["s.db"]->blocks;
        for (int hits = 0; hits < 1 + round % 4; ++hits) {
            // The index starts at 2, which is block 3, so the root and the first leaf are spared.
            // One to four bytes are changed in each round.
            auto& b = blocks[2 + rng() % (blocks.size() - 2)];
            b[rng() % BlockSize] = static_cast<std::uint8_t>(rng());
        }
        store = std::make_unique<KeyedStore>(fs, events, 11);
        if (!store->StoreOpen(DatabaseChannel, "s.db")) continue;
        // The number of aborts isn't checked, since a changed byte may lie in a value or an unused
        // tail. What counts is that the calls return and the busy signal ends up off.
        Exercise();
        store->StoreInit();
    }
    store = std::make_unique<KeyedStore>(fs, events, 11);
}

}  // namespace
}  // namespace vellumar::testing
