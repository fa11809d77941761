// Components at the top of the order, (0xFF 0xFF) and 63 bytes 0xFF, in the
// last place of a level whose closer begins a leaf: the separator of that
// leaf carries the same component as the key or level before the closer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/key.h"
#include "store/keyed_store.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

const std::string kTwo("\xFF\xFF");
const std::string kLong(63, '\xFF');

struct TopStore {
    MemoryFileSystem fs;
    RecordingEvents events;
    std::unique_ptr<KeyedStore> store = std::make_unique<KeyedStore>(fs, events, 11);

    std::string Get(const Key& k) {
        std::string v;
        return store->StoreGet(DatabaseChannel, k.bytes(), 255, v) ? v : "<missing>";
    }
    void Put(const Key& k, const std::string& v) { store->StorePut(DatabaseChannel, k.bytes(), v); }
    std::string Check() { return CheckStructure(*store, DatabaseChannel); }
    void Reopen() {
        store->StoreClose(DatabaseChannel);
        store = std::make_unique<KeyedStore>(fs, events, 11);
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "t.db"));
    }

    // The leaf whose own entries begin with the closer of (7), or 0.
    std::uint32_t CloserLeaf() {
        const std::vector<Block> blocks = ReadAll(*store, DatabaseChannel);
        for (std::uint32_t b = WordAt(blocks[2], 4); b; b = WordAt(blocks[b], 4)) {
            const int fo = WordAt(blocks[b], 6);
            if (fo == 3 && AreaOf(blocks[b], 1, 3) == Bytes({0xC1, 7, 0xC0})) return b;
        }
        return 0;
    }

    // (6), a level (7) of keys over several leaves, and (8) and (9) after it;
    // the last keys of (7) are taken away again until its closer begins a
    // leaf, so that this leaf's separator is (7) followed by a closer form.
    void Build() {
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, "t.db"));
        Put(Key().add(6), "before");
        Put(Key().add(8), std::string(200, 'e'));
        Put(Key().add(9), std::string(200, 'n'));
        for (int i = 0; i < 40; ++i) Put(Key().add(7).addWord(i), std::string(100, 'k'));
        for (int i = 39; i > 0 && !CloserLeaf(); --i)
            store->StoreDelete(DatabaseChannel, Key().add(7).addWord(i).bytes());
        ASSERT_NE(CloserLeaf(), 0u);
        ASSERT_EQ(Check(), "");
    }
};

// A plain key of each top component goes in last, as a level of few or many
// keys, and back to a plain key: each time the file stays sound and reads
// back what was put.
TEST(TopComponents, LevelsAndPlainKeysReplaceEachOtherInTheLastPlace) {
    for (const std::string& c : {std::string("\xFF"), kTwo, kTwo + "\x01", kLong}) {
        for (int inside : {1, 30}) {
            SCOPED_TRACE(std::to_string(c.size()) + " bytes, " + std::to_string(inside) + " keys");
            TopStore t;
            ASSERT_NO_FATAL_FAILURE(t.Build());
            const Key plain = Key().add(7).add(c);
            t.Put(plain, std::string(255, 'p'));  // does not fit beside the keys before it
            EXPECT_EQ(t.Check(), "");
            for (int i = 0; i < inside; ++i)
                t.Put(Key(plain).addWord(i), std::string(60, 'i'));
            ASSERT_EQ(t.Check(), "");
            EXPECT_EQ(t.Get(Key(plain).addWord(inside - 1)), std::string(60, 'i'));
            t.Put(plain, "plain");
            EXPECT_EQ(t.Check(), "");
            EXPECT_EQ(t.Get(plain), "plain");
            EXPECT_EQ(t.Get(Key(plain).addWord(0)), "<missing>");
            t.Put(Key(plain).addWord(5), "again");
            EXPECT_EQ(t.Get(Key(plain).addWord(5)), "again");
            t.Put(plain, "plain again");
            EXPECT_EQ(t.Get(plain), "plain again");
            EXPECT_EQ(t.Get(Key().add(7).addWord(0)), std::string(100, 'k'));
            EXPECT_EQ(t.Get(Key().add(8)), std::string(200, 'e'));
            EXPECT_EQ(t.Check(), "");
        }
    }
}

// Files whose closer separators carry the two-byte form (as other programs
// write them) hold (7)(0xFF 0xFF) in the index while (7) ends with a level
// (0xFF 0xFF): that level can still grow and be replaced by a plain key.
TEST(TopComponents, TwoByteCloserSeparatorBesideALevelOfTheSameComponent) {
    for (int inside : {1, 30}) {
        SCOPED_TRACE(std::to_string(inside) + " keys");
        TopStore t;
        ASSERT_NO_FATAL_FAILURE(t.Build());
        const Key level = Key().add(7).add(kTwo);
        t.Put(Key(level).add(1), "x");
        t.store->StoreFlushAll();
        // The closer leaf's separator, rewritten in the two-byte form.
        const std::uint32_t leaf = t.CloserLeaf();
        const std::string longSep =
            std::string(1, 63) + kLong + Bytes({2, static_cast<int>(leaf), 0});
        const std::string shortSep = Bytes({2, 0xFF, 0xFF, 2, static_cast<int>(leaf), 0});
        ASSERT_LT(leaf, 256u);
        int rewritten = 0;
        for (Block& b : t.fs.files["t.db"]->blocks) {
            if (WordAt(b, 0) == 0) continue;
            const int used = WordAt(b, 8);
            std::string area = AreaOf(b, 1, used);
            const std::size_t at = area.find(longSep);
            if (at == std::string::npos) continue;
            area.replace(at, longSep.size(), shortSep);
            std::fill(b.begin() + 10, b.end(), 0);
            std::copy(area.begin(), area.end(), b.begin() + 10);
            b[8] = static_cast<std::uint8_t>(area.size());
            b[9] = static_cast<std::uint8_t>(area.size() >> 8);
            ++rewritten;
        }
        ASSERT_EQ(rewritten, 1);
        ASSERT_NO_FATAL_FAILURE(t.Reopen());
        ASSERT_EQ(t.Check(), "");
        for (int i = 2; i <= inside; ++i) t.Put(Key(level).add(i), std::string(60, 'i'));
        EXPECT_EQ(t.Check(), "");
        EXPECT_EQ(t.Get(Key(level).add(inside)), inside == 1 ? "x" : std::string(60, 'i'));
        t.Put(level, "plain");
        EXPECT_EQ(t.Check(), "");
        EXPECT_EQ(t.Get(level), "plain");
        EXPECT_EQ(t.Get(Key(level).add(1)), "<missing>");
        EXPECT_EQ(t.Get(Key().add(8)), std::string(200, 'e'));
    }
}

}  // namespace
}  // namespace vellumar::testing
