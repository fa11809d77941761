// Faults met from outside the store: writes and commits that fail, files open
// for reading only or not at all, a free list or block count left wrong by a
// stop in the middle of a write-back.
#include <gtest/gtest.h>

#include "store/btree.h"
#include "store/catalogue.h"
#include "store/keyed_store.h"
#include "store/key.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

// The store is built on fs and events, so both are declared before it and destroyed after it. The
// files live in fs, which is why a test can discard the store and open the same blocks with a new
// one.
class Faults : public ::testing::Test {
  protected:
    MemoryFileSystem fs;
    RecordingEvents events;
    std::unique_ptr<KeyedStore> store = std::make_unique<KeyedStore>(fs, events, 11);

    void SetUp() override { ASSERT_TRUE(store->StoreCreate(DatabaseChannel, "f.db")); }
    // Keys run from (5)(0) to (5)(n - 1). A second call with another size replaces the values of
    // the keys it shares with the first.
    void Fill(int n, int size = 80) {
        for (int i = 0; i < n; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), std::string(size, 'v'));
    }
    // The new store starts with an empty cache, so what is read afterwards comes from the file.
    // The cache-only rule belongs to the store object and has to be set again. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void Reopen(int buffers = 11) {
        store->StoreClose(DatabaseChannel);
        store = std::make_unique<KeyedStore>(fs, events, buffers);
        store->SetCacheOnlyKeys(MayStayInMemory);
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    }
    // A missing key gives a text no test stores, so absence shows up in a plain EXPECT_EQ and
    // differs from an empty value.
    std::string Get(const std::string& key) {
        std::string v;
        return store->StoreGet(DatabaseChannel, key, 255, v) ? v : "<missing>";
    }
    int Dirty() { return store->engine().cache().dirtyCount(); }
    // Returned by value: a result kept from before an operation is a snapshot that later writes do
    // not alter. It bypasses the cache, so unwritten changes are not in it.
    std::vector<MemoryFileSystem::Block> Disk() { return fs.files["f.db"]->blocks; }
    // Runs op; true when it was abandoned.
    template <class F>
    bool Abandoned(F&& op) {
        // Only Abort counts as abandoned. Any other exception passes through and fails the test.
        try {
            op();
        } catch (const Abort&) {
            return true;
        }
        return false;
    }
};

// ------------------------------------------------------------ write faults

TEST_F(Faults, AFailedRewriteIsReportedAndTheBlockStaysDirty) {
    Fill(40);
    // Flushed first, so that the snapshot holds all 40 records and the only change still to be
    // written is the one below.
    store->StoreFlushAll();
    const auto before = Disk();
    store->StorePut(DatabaseChannel, Key().add(5).addWord(3), std::string(80, 'w'));
    fs.failWrites = true;
    EXPECT_TRUE(Abandoned([&] { store->StoreFlushAll(); }));
    EXPECT_EQ(events.deviceErrors, std::vector<int>{StoreEvents::WriteFault});
    EXPECT_EQ(events.abandoned, 1);
    EXPECT_GT(fs.writeFailures, 0);
    EXPECT_GT(Dirty(), 0);
    // The whole image is compared: a failing flush must not leave some blocks new and others old.
    EXPECT_EQ(Disk(), before);
    EXPECT_TRUE(store->StoreWritesLost());
    // The change is still there, and reaches the disk once writes work again.
    EXPECT_EQ(Get(Key().add(5).addWord(3)), std::string(80, 'w'));
    fs.failWrites = false;
    store->StoreFlushAll();
    EXPECT_EQ(Dirty(), 0);
    // The lost-writes state lasts only while changes are unwritten; the flush that succeeds clears
    // it.
    EXPECT_FALSE(store->StoreWritesLost());
    Reopen();
    EXPECT_EQ(Get(Key().add(5).addWord(3)), std::string(80, 'w'));
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
}

TEST_F(Faults, EnterAtTheWriteFaultWritesAgain) {
    Fill(10);
    fs.failWrites = true;
    events.retries = 1;
    // The fault is cleared while it is being reported, so the single retry granted above finds a
    // working disk. Without the retry the flush would be abandoned as in the test before.
    events.onDeviceError = [&] { fs.failWrites = false; };
    EXPECT_FALSE(Abandoned([&] { store->StoreFlushAll(); }));
    EXPECT_EQ(events.deviceErrors.size(), 1u);
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(events.abandoned, 0);
    EXPECT_FALSE(events.busyNow);
}

TEST_F(Faults, AWriteFailingWhenABufferIsReusedIsReportedAtTheEndOfTheOperation) {
    // 200 values of 80 bytes are 16,000 bytes, more than 11 buffers hold, so the rewriting below
    // has to reuse buffers while their blocks are still dirty.
    Fill(200);
    store->StoreFlushAll();
    fs.failWrites = true;
    // With 11 buffers the changes soon need buffers whose blocks cannot be written.
    int abandoned = 0;
    for (int i = 0; i < 200; ++i)
        if (Abandoned([&] {
                // An Abort here does not mean the put was undone: the change stays in the cache,
                // which is why the loop can go on and all 200 new values are expected afterwards.
                store->StorePut(DatabaseChannel, Key().add(5).addWord(i), std::string(80, 'x'));
            }))
            ++abandoned;
    EXPECT_GT(abandoned, 0);
    EXPECT_FALSE(events.deviceErrors.empty());
    EXPECT_GT(store->engine().cache().size(), 11);  // pinned buffers are never given up
    // Nothing was lost: every change is still read back.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(Get(Key().add(5).addWord(i)), std::string(80, 'x'));
    // Must come before Reopen, whose close is what writes the blocks held so far.
    fs.failWrites = false;
    Reopen();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(Get(Key().add(5).addWord(i)), std::string(80, 'x'));
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
}

TEST_F(Faults, AFailedCommitIsReported) {
    Fill(30);
    // Here the block writes succeed and only the commit fails; it is reported with the same code
    // as a failed write.
    fs.failCommits = true;
    EXPECT_TRUE(Abandoned([&] { store->StoreFlushAll(); }));
    EXPECT_EQ(events.deviceErrors, std::vector<int>{StoreEvents::WriteFault});
    fs.failCommits = false;
    // Read after the failed flush, so that exactly one more commit is expected from the next one.
    const int commits = fs.files["f.db"]->commits;
    store->StoreFlushAll();
    EXPECT_EQ(fs.files["f.db"]->commits, commits + 1);  // still due, and done now
}

TEST_F(Faults, IdleWriteBackLeavesAFaultTheUserGaveUpOn) {
    Fill(10);
    fs.failWrites = true;
    EXPECT_TRUE(Abandoned([&] { store->StoreFlushAll(); }));
    bool key = false;
    // Writes still fail at this point, so one attempt by the idle flush would raise this count. An
    // equal count shows that it did not try, and so the user is not asked a second time.
    const int failures = fs.writeFailures;
    EXPECT_FALSE(Abandoned([&] { store->StoreIdleFlush(key); }));
    EXPECT_EQ(fs.writeFailures, failures);
    EXPECT_EQ(events.deviceErrors.size(), 1u);
}

TEST_F(Faults, ClosingWithBlocksThatCannotBeWrittenSaysSo) {
    Fill(10);
    fs.failWrites = true;
    // Closing does not throw, unlike a flush. The channel is closed in spite of the fault, and the
    // loss is known only from the event and StoreWritesLost.
    EXPECT_FALSE(Abandoned([&] { store->StoreClose(DatabaseChannel); }));
    EXPECT_EQ(events.deviceErrors, std::vector<int>{StoreEvents::WriteFault});
    EXPECT_FALSE(store->ChannelOpen(DatabaseChannel));
    EXPECT_TRUE(store->StoreWritesLost());
}

// --------------------------------------------------------------- read-only

class ReadOnly : public Faults {
  protected:
    // The order matters: the records are written and the file closed while it is still writable,
    // then it is protected, and only then opened by a fresh store. The snapshot therefore holds
    // all 60 records.
    void SetUp() override {
        Faults::SetUp();
        Fill(60);
        store->StoreClose(DatabaseChannel);
        fs.files["f.db"]->readOnly = true;
        disk = Disk();
        store = std::make_unique<KeyedStore>(fs, events, 11);
        store->SetCacheOnlyKeys(MayStayInMemory);
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    }
    std::vector<MemoryFileSystem::Block> disk;
};

TEST_F(ReadOnly, SettingsFoundSetAndSortTreeStayInMemoryWithoutAPrompt) {
    store->StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), "60");
    // These calls are not wrapped in Abandoned, so an Abort fails the test. The sort tree alone is
    // 200 x 40 = 8,000 bytes, more than 11 buffers hold, so changed blocks must be kept beyond
    // that number instead of being written or dropped.
    for (int i = 0; i < 60; ++i) store->StoreMark(DatabaseChannel, Key().add(TopFoundSet).addWord(i));
    for (int i = 0; i < 200; ++i)
        store->StorePut(DatabaseChannel, Key().add(TopSortTree).addWord(i), std::string(40, 's'));
    store->StoreFlushAll();
    bool key = false;
    store->StoreIdleFlush(key);
    EXPECT_TRUE(events.deviceErrors.empty());
    EXPECT_EQ(Get(Key().add(TopSortTree).addWord(150)), std::string(40, 's'));
    EXPECT_EQ(Get(Key().add(5).addWord(7)), std::string(80, 'v'));
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
    store->StoreClose(DatabaseChannel);
    EXPECT_EQ(Disk(), disk);
    // Changes that were allowed to stay in memory vanish at the close and do not count as lost
    // writes.
    EXPECT_FALSE(store->StoreWritesLost());
}

TEST_F(ReadOnly, ChangingARecordAsksForTheProtectionToBeRemoved) {
    EXPECT_TRUE(Abandoned(
        [&] { store->StorePut(DatabaseChannel, Key().add(5).addWord(7), std::string(80, 'n')); }));
    EXPECT_EQ(events.deviceErrors, std::vector<int>{StoreEvents::WriteProtected});
    // Unlike a write fault, where the new value stays in the cache, a protected file refuses the
    // change itself and the old value is still read.
    EXPECT_EQ(Get(Key().add(5).addWord(7)), std::string(80, 'v'));
    EXPECT_TRUE(Abandoned([&] { store->StoreDelete(DatabaseChannel, Key().add(TopFields)); }));
    EXPECT_FALSE(events.busyNow);
    store->StoreClose(DatabaseChannel);
    EXPECT_EQ(Disk(), disk);
}

TEST_F(ReadOnly, EnterAfterTheProtectionIsRemovedWritesTheChange) {
    // This cache-only change leaves a block that differs from the file before the protection goes.
    // The file must be sound after reopening, with that block and the record's both in play.
    store->StoreMark(DatabaseChannel, Key().add(TopFoundSet).addWord(1));
    events.retries = 1;
    events.onDeviceError = [&] { fs.files["f.db"]->readOnly = false; };
    store->StorePut(DatabaseChannel, Key().add(5).addWord(7), std::string(80, 'n'));
    EXPECT_EQ(events.deviceErrors.size(), 1u);
    Reopen();
    EXPECT_EQ(Get(Key().add(5).addWord(7)), std::string(80, 'n'));
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
}

TEST(CacheOnlyKeys, SettingsAndWorkingLevelsButNoRecordsFieldsOrLayouts) {
    // The top component does not always decide: under TopFields, (5)(2)(4) may stay in memory
    // while (5)(2)(1) may not.
    const struct {
        std::string key;
        bool cacheOnly;
    } cases[] = {
        {Key().add(TopSettings).add(SettingVersionsSeen).add("2.00 ").bytes(), true},
        {Key().add(TopCounter).bytes(), true},
        {Key().add(TopFindPatterns).add(5).add(1).bytes(), true},
        {Key().add(TopFoundSet).add(3).bytes(), true},
        {Key().add(TopSortTree).level().bytes(), true},
        {Key().add(TopSummaries).add(1).bytes(), true},
        {Key().add(TopPropagation).add(5).bytes(), true},
        {Key().add(TopFields).add(5).add(2).add(4).bytes(), true},  // a field's sort place
        {Key().add(TopFields).add(5).add(2).add(1).bytes(), false},  // its name
        {Key().add(TopRecords).add(1).add(2).bytes(), false},
        {Key().add(TopLayouts).add(5).add(1).bytes(), false},
        {Key().add(TopIndexes).add(1).bytes(), false},
        {Key().add(TopInvalid).add(1).bytes(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(MayStayInMemory(c.key), c.cacheOnly) << c.key.size();
}

TEST(StoreOpenRefused, AFileThatMayNotBeOpenedIsNotTakenForMissing) {
    MemoryFileSystem fs;
    RecordingEvents events;
    KeyedStore store(fs, events, 11);
    ASSERT_TRUE(store.StoreCreate(1, "r.db"));
    store.StoreClose(1);
    // The file exists but cannot be opened. The error code has to tell this apart from a missing
    // file.
    fs.files["r.db"]->refused = true;
    EXPECT_FALSE(store.StoreOpen(1, "r.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreRefused);
}

// ---------------------------------------------------- free list, block count

class FreeList : public Faults {
  protected:
    // Sets FreeHead on disk and opens the file again.
    void SetHead(std::uint32_t head) {
        // Closed before the bytes are patched, so that the close cannot write over them, and
        // opened by a new store, so that the head is read from the file.
        store->StoreClose(DatabaseChannel);
        auto& one = fs.files["f.db"]->blocks[0];
        // The head is the word at bytes 2 and 3 of block 1, low byte first: 258 is stored as 2, 1.
        one[2] = static_cast<std::uint8_t>(head & 0xFF);
        one[3] = static_cast<std::uint8_t>(head >> 8);
        store = std::make_unique<KeyedStore>(fs, events, 11);
        ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    }
    // Adds records until a block is needed; true when that was refused as damage.
    bool DamagedOnGrowth() {
        // The counter is compared with its value at the start, so damage reported earlier does not
        // count. The loop stops at the first new report, or after 200 records, when the result is
        // false.
        const int damaged = events.damaged;
        for (int i = 0; i < 200 && events.damaged == damaged; ++i)
            Abandoned([&] {
                store->StorePut(DatabaseChannel, Key().add(6).addWord(i), std::string(200, 'g'));
            });
        return events.damaged > damaged;
    }
};

TEST_F(FreeList, AHeadNamingBlockOneTwoOrABlockInUseIsReportedNeverReused) {
    Fill(150);
    store->StoreFlushAll();
    const std::uint32_t count = store->StoreBlockCount(DatabaseChannel);
    const auto records = Flatten(*store, DatabaseChannel);
    // Each existing block is tried as the head, including block 1 and the first leaf, block 2. A
    // head of 0 is left out, as it means an empty list.
    for (std::uint32_t head = 1; head <= count; ++head) {
        SetHead(head);
        // The first change that needs a block is refused; nothing is lost.
        EXPECT_TRUE(Abandoned([&] {
            // Each entry takes 252 bytes (tag, length byte and 250 of value). The two make 504,
            // too much for one block.
            store->StorePut(DatabaseChannel, Key().add(5).addWord(3).add(1), std::string(250, 'g'));
            store->StorePut(DatabaseChannel, Key().add(5).addWord(3).add(2), std::string(250, 'g'));
        })) << head;
        // The records must match exactly, so a refused put may leave no part of itself behind. The
        // next head is then tried on the same contents.
        EXPECT_EQ(Flatten(*store, DatabaseChannel), records) << head;
    }
}

TEST_F(FreeList, AFreeListThatLoopsIsReportedWhenItComesBackToABlockInUse) {
    Fill(60);
    for (int i = 10; i < 50; ++i) store->StoreDelete(DatabaseChannel, Key().add(5).addWord(i));
    store->StoreFlushAll();
    store->StoreClose(DatabaseChannel);
    auto& blocks = fs.files["f.db"]->blocks;
    const std::uint32_t head = blocks[0][2] | (blocks[0][3] << 8);
    // If the deletions had freed no block there would be no list to damage, and head - 1 would not
    // be a valid index.
    ASSERT_NE(head, 0u);
    // The head's successor leads back to the head.
    blocks[head - 1][2] = static_cast<std::uint8_t>(head & 0xFF);
    // Block n is at index n - 1, and a free block keeps its successor in bytes 2 and 3. The head
    // now names itself: it can be taken once, and the next request is given the same block, by
    // then in use.
    blocks[head - 1][3] = static_cast<std::uint8_t>(head >> 8);
    store = std::make_unique<KeyedStore>(fs, events, 11);
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    EXPECT_TRUE(DamagedOnGrowth());
    // Record 55 lies outside the deleted range 10 to 49, so it must survive the refused growth.
    EXPECT_EQ(Get(Key().add(5).addWord(55)), std::string(80, 'v'));
}

TEST_F(FreeList, FreedBlocksAreReusedWithoutAFalseAlarm) {
    Fill(120);
    // A level spanning many blocks: its middle blocks are freed in one run.
    store->StoreDelete(DatabaseChannel, Key().add(5));
    Fill(120, 90);
    // Reopened so that the next round works with a free list read from the file, not one left in
    // memory.
    Reopen();
    store->StoreDelete(DatabaseChannel, Key().add(5));
    Fill(150, 70);
    EXPECT_EQ(events.damaged, 0);
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
}

TEST_F(FreeList, BlocksPastTheBlockCountAreTakenBackWhenOpenedForWriting) {
    Fill(30);
    store->StoreClose(DatabaseChannel);
    auto& blocks = fs.files["f.db"]->blocks;
    // The block count is the word at bytes 4 and 5 of block 1, low byte first; a new file has 2, 0
    // there.
    const std::uint32_t count = blocks[0][4] | (blocks[0][5] << 8);
    // A stop after three new blocks were written but before the count was.
    for (int i = 0; i < 3; ++i) blocks.emplace_back().fill(0x5A);
    store = std::make_unique<KeyedStore>(fs, events, 11);
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), count + 3);
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
    // The next blocks needed are those three: the file does not grow.
    for (int i = 0; i < 6; ++i)
        store->StorePut(DatabaseChannel, Key().add(6).addWord(i), std::string(240, 'g'));
    // A block holds two of these 240-byte values at most, so six of them use up the three blocks
    // taken back.
    EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), count + 3);
    Reopen();
    // The length of the file itself is checked too, not just the count the store reports.
    EXPECT_EQ(fs.files["f.db"]->blocks.size(), count + 3);
    EXPECT_EQ(CheckStructure(*store, DatabaseChannel), "");
}

TEST_F(FreeList, AReadOnlyFileWithOrphanBlocksIsLeftAsItIs) {
    Fill(30);
    store->StoreClose(DatabaseChannel);
    auto& file = *fs.files["f.db"];
    const std::uint32_t count = file.blocks[0][4] | (file.blocks[0][5] << 8);
    file.blocks.emplace_back();
    file.readOnly = true;
    store = std::make_unique<KeyedStore>(fs, events, 11);
    ASSERT_TRUE(store->StoreOpen(DatabaseChannel, "f.db"));
    // The file is one block longer than its count says. Taking that block back would mean changing
    // block 1, which cannot be written here, so the old count stands.
    EXPECT_EQ(store->StoreBlockCount(DatabaseChannel), count);
}

}  // namespace
}  // namespace vellumar::testing
