// Reading ahead: a miss reads the aligned run of blocks around it in one
// call while the cache still has buffers to make, and a full cache of 64 or
// more reads the rest of the run where misses go on in block order. The same
// work must read the same key space and leave the same file bytes as reading
// block by block; each run is read once, a block already cached (perhaps
// changed) is never read over, random misses in a full cache read one block
// at a time, a small cache never reads ahead, and a bad block is read (and
// reported) as without reading ahead.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "platform/recovery.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

// 3,000 keys in 30 levels, written and closed.
void Fill(MemoryFileSystem& fs, RecordingEvents& events) {
    KeyedStore store(fs, events, 11);
    ASSERT_TRUE(store.StoreCreate(DatabaseChannel, "r.db"));
    std::mt19937 rng(9);
    for (int i = 0; i < 3000; ++i) {
        std::string value(static_cast<std::size_t>(rng() % 40), 'v');
        store.StorePut(DatabaseChannel,
                       Key().add(1 + static_cast<int>(rng() % 30)).add(std::to_string(rng())).bytes(),
                       value);
    }
    store.StoreClose(DatabaseChannel);
}

struct Outcome {
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<MemoryFileSystem::Block> file;
    int calls = 0;     // readAhead calls
    std::map<std::uint32_t, int> reads;  // reads of each block, either way
    int lookupCalls = 0;  // readAhead calls during the lookups after the walk
    int lookupReads = 0;  // blocks read during them
};

int Sum(const std::map<std::uint32_t, int>& reads) {
    int n = 0;
    for (const auto& [block, count] : reads) n += count;
    return n;
}

// Opens the file with `buffers` buffers, changes some keys, reads every key
// (every block in order, then the levels' chains), looks up random keys and
// writes the file back.
Outcome Work(bool readAhead, int buffers) {
    MemoryFileSystem fs;
    RecordingEvents events;
    Fill(fs, events);
    fs.reads.clear();
    Outcome r;
    {
        KeyedStore store(fs, events, buffers);
        EXPECT_TRUE(store.StoreOpen(DatabaseChannel, "r.db"));
        // Blocks changed before their runs are read stay in the cache, dirty,
        // while the blocks around them are read ahead.
        for (int level = 1; level <= 30; level += 4)
            store.StorePut(DatabaseChannel, Key().add(level).add("changed").bytes(), "new");
        store.StoreDelete(DatabaseChannel, Key().add(17).bytes());
        fs.readAhead = readAhead;
        r.keys = Flatten(store, DatabaseChannel);
        const int calls = fs.readAheadCalls, reads = Sum(fs.reads);
        std::mt19937 rng(4);
        std::string value;
        for (int i = 0; i < 3000; ++i)
            store.StoreGet(DatabaseChannel,
                           Key().add(1 + static_cast<int>(rng() % 30)).add(std::to_string(rng())).bytes(),
                           100, value);
        r.lookupCalls = fs.readAheadCalls - calls;
        r.lookupReads = Sum(fs.reads) - reads;
        store.StoreClose(DatabaseChannel);
    }
    r.file = fs.files["r.db"]->blocks;
    r.calls = fs.readAheadCalls;
    r.reads = fs.reads;
    EXPECT_EQ(events.damaged + events.fileErrors + events.internalErrors, 0);
    return r;
}

TEST(ReadAhead, TheSameWorkReadsTheSameKeysAndLeavesTheSameBytes) {
    const Outcome plain = Work(false, 4096), ahead = Work(true, 4096);
    ASSERT_GT(plain.file.size(), 100u);
    EXPECT_EQ(ahead.keys, plain.keys);
    EXPECT_EQ(ahead.file, plain.file);
    EXPECT_EQ(plain.calls, 0);
    // The file is read in aligned runs of 16 blocks, each once: a block is
    // read at most once more than block by block (a run holding a block
    // already cached reads it without taking it).
    EXPECT_LE(ahead.calls, static_cast<int>((ahead.file.size() + 15) / 16));
    EXPECT_GT(ahead.calls, static_cast<int>(ahead.file.size() / 32));
    for (const auto& [block, count] : ahead.reads) {
        EXPECT_LE(count, plain.reads.at(block) + 1) << block;
    }
    // A small full cache gives up a block for each one it reads: no reading ahead.
    const Outcome small = Work(true, 11);
    EXPECT_EQ(small.calls, 0);
    EXPECT_EQ(small.keys, plain.keys);
    EXPECT_EQ(small.file, plain.file);
}

TEST(ReadAhead, AFullCacheReadsAheadWhereMissesRunInOrderOnly) {
    for (int buffers : {64, 90}) {
        const Outcome plain = Work(false, buffers), ahead = Work(true, buffers);
        ASSERT_GT(plain.file.size(), 4u * static_cast<std::size_t>(buffers));
        EXPECT_EQ(ahead.keys, plain.keys) << buffers;
        EXPECT_EQ(ahead.file, plain.file) << buffers;
        EXPECT_EQ(plain.calls, 0);
        // The walk over every block in order reads mostly runs: fewer than one
        // call for every 8 blocks of the file, besides the lookups.
        EXPECT_GT(ahead.calls - ahead.lookupCalls, static_cast<int>(ahead.file.size() / 32)) << buffers;
        EXPECT_LT(ahead.calls - ahead.lookupCalls, static_cast<int>(ahead.file.size() / 8)) << buffers;
        // Random lookups miss one block at a time, as without reading ahead.
        ASSERT_GT(plain.lookupReads, 1000) << buffers;
        EXPECT_LE(ahead.lookupCalls * 50, ahead.lookupReads) << buffers;
        EXPECT_LE(ahead.lookupReads, plain.lookupReads + plain.lookupReads / 20) << buffers;
    }
}

TEST(ReadAhead, ABadBlockEndsTheRunAndIsReportedWhenItIsNeeded) {
    for (bool readAhead : {false, true}) {
        MemoryFileSystem fs;
        RecordingEvents events;
        Fill(fs, events);
        fs.readAhead = readAhead;
        fs.badReads.insert(40);
        KeyedStore store(fs, events, 4096);
        ASSERT_TRUE(store.StoreOpen(DatabaseChannel, "r.db"));
        EXPECT_THROW(Flatten(store, DatabaseChannel), Abort) << readAhead;
        EXPECT_EQ(events.damaged, 1) << readAhead;
        EXPECT_EQ(fs.readAheadCalls > 0, readAhead);
        // Blocks after the bad one are read ahead as before.
        fs.badReads.clear();
        EXPECT_EQ(Flatten(store, DatabaseChannel).size(), 3000u + 30u) << readAhead;
    }
}

}  // namespace
}  // namespace vellumar::testing
