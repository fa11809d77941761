// Stops, power cuts, write errors and a full disk injected at sampled writes
// of a long workload (adds, modifies, a remove-all, deletions and a
// compression, committed in steps): after each, the file as the disk kept it
// opens, checks clean and holds exactly what was committed before the fault.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "store/btree.h"
#include "store/journal.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "store/structure_check.h"
#include "store_support.h"
#include "support/crash_files.h"

namespace vellumar::testing {
namespace {

using Flat = std::vector<std::pair<std::string, std::string>>;

constexpr const char* Name = "w.db";
constexpr const char* JournalName = "w.db-journal";

struct CommitPoint {
    long operations;  // changing operations done when the commit ended
    Flat state;
};

std::string Value(int i, int round) {
    return std::string(static_cast<std::size_t>(30 + (i * 37 + round * 11) % 90),
                       static_cast<char>('a' + (i + round) % 26));
}

// Runs one operation; an operation abandoned after a write fault has still
// changed the cache, so the workload goes on.
template <class F>
void Try(F&& op) {
    try {
        op();
    } catch (const Abort&) {
    }
}

// The workload, on a cache small enough that blocks are written early all the
// time. Returns every commit point (creation first, closing last).
std::vector<CommitPoint> Workload(CrashFileSystem& fs, RecordingEvents& events,
                                  Flat* lastView = nullptr,
                                  const std::function<void()>& beforeClose = {}) {
    std::vector<CommitPoint> commits;
    auto store = std::make_unique<KeyedStore>(fs, events, 12);
    if (!store->StoreCreate(DatabaseChannel, Name)) return commits;
    const int db = DatabaseChannel;
    auto commit = [&] {
        Try([&] { store->StoreFlushAll(); });
        commits.push_back({fs.operations, Flatten(*store, db)});
    };
    commits.push_back({fs.operations, {}});
    auto records = [](int i) { return Key().add(5).addWord(static_cast<std::uint16_t>(i)); };
    // Adding.
    for (int i = 0; i < 240; ++i) {
        Try([&] { store->StorePut(db, records(i), Value(i, 0)); });
        Try([&] { store->StorePut(db, Key().add(1).add(Value(i, 0).substr(0, 6)).addWord(i), ""); });
        if (i % 40 == 39) commit();
    }
    // Modifying, with values of other lengths.
    for (int i = 0; i < 240; i += 2) {
        Try([&] { store->StorePut(db, records(i), Value(i, 1)); });
        if (i % 80 == 78) commit();
    }
    // Removing all records and their index at once.
    Try([&] { store->StorePut(db, Key().add(5).level(), ""); });
    Try([&] { store->StorePut(db, Key().add(1).level(), ""); });
    commit();
    // Adding again, deleting most, and compressing what is left.
    for (int i = 0; i < 160; ++i) Try([&] { store->StorePut(db, records(i), Value(i, 2)); });
    commit();
    for (int i = 0; i < 160; ++i)
        if (i % 4 != 0) Try([&] { store->StoreDelete(db, records(i)); });
    Try([&] { store->engine().CompressFile(db); });
    commit();
    if (lastView) *lastView = Flatten(*store, db);
    if (beforeClose) beforeClose();
    store->StoreClose(db);
    commits.push_back({fs.operations, commits.back().state});
    return commits;
}

// The file as the disk kept it, opened anew: "" when it opens, checks clean
// and holds `expected`.
std::string Reopened(const CrashFileSystem& fs, const Flat& expected) {
    MemoryFileSystem disk = fs.Survivor();
    {
        // As velltool sees it: rolled back if need be, then every block checked.
        MemoryFileSystem raw = fs.Survivor();
        FileStatus status = FileStatus::Ok;
        auto file = raw.openBlockFile(Name, status);
        if (!file) return "no file";
        if (RecoverJournal(raw, *file, Name) == JournalRecovery::Failed) return "rollback failed";
        const CheckResult check = CheckStore(*file);
        if (!check.ok) return "velltool check: " + FormatCheckResult(check);
    }
    RecordingEvents events;
    KeyedStore store(disk, events, 64);
    if (!store.StoreOpen(DatabaseChannel, Name))
        return "does not open: " + std::to_string(store.StoreErrorCode());
    const std::string fault = CheckStructure(store, DatabaseChannel);
    if (!fault.empty()) return "check: " + fault;
    const Flat got = Flatten(store, DatabaseChannel);
    if (got != expected)
        return "holds " + std::to_string(got.size()) + " entries, not the " +
               std::to_string(expected.size()) + " committed";
    store.StoreClose(DatabaseChannel);
    return "";
}

// The last commit done before operation `stop`.
const CommitPoint& LastBefore(const std::vector<CommitPoint>& commits, long stop) {
    const CommitPoint* last = &commits.front();
    for (const CommitPoint& c : commits)
        if (c.operations < stop) last = &c;
    return *last;
}

// Fault points for the slower runs: every one of the first operations after
// the creation, then a sample with a fixed seed.
std::vector<long> StopPoints(long from, long total, int sampled, unsigned seed) {
    std::set<long> points;
    for (long n = from; n < from + 40 && n <= total; ++n) points.insert(n);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> pick(from, total);
    while (static_cast<int>(points.size()) < 40 + sampled) points.insert(pick(rng));
    return {points.begin(), points.end()};
}

class CrashMatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        CrashFileSystem fs;
        RecordingEvents events;
        reference = Workload(fs, events);
        ASSERT_GT(reference.size(), 8u);
        total = fs.operations;
        created = reference.front().operations + 1;
        // Closing leaves no journal behind.
        EXPECT_EQ(fs.mem.files.count(JournalName), 0u);
    }
    std::vector<CommitPoint> reference;
    long total = 0, created = 0;
};

TEST_F(CrashMatrix, AStopAtAnyWriteLeavesTheLastCommit) {
    int runs = 0;
    // Every write of the workload.
    for (long stop = created; stop <= total; ++stop) {
        CrashFileSystem fs;
        RecordingEvents events;
        fs.stopAt = stop;
        const auto commits = Workload(fs, events);
        ASSERT_TRUE(fs.stopped);
        ASSERT_EQ(Reopened(fs, LastBefore(commits, stop).state), "") << "stopped at " << stop;
        ++runs;
    }
    std::printf("stop runs: %d of %ld writes, all clean, none lost\n", runs, total - created + 1);
}

TEST_F(CrashMatrix, APowerCutKeepsTheLastCommitWhoseCleanMarkWasSynced) {
    for (long stop = created; stop <= total; ++stop) {
        CrashFileSystem fs;
        RecordingEvents events;
        fs.mode = CrashFileSystem::Mode::PowerCut;
        fs.stopAt = stop;
        const auto commits = Workload(fs, events);
        ASSERT_TRUE(fs.stopped);
        // The clean mark of the last commit survives once the journal was
        // synced after it; until then the file goes back to the commit before.
        std::size_t k = 0;
        for (std::size_t i = 0; i < commits.size(); ++i)
            if (commits[i].operations < stop) k = i;
        bool markSynced = k == 0;
        for (const auto& [at, name] : fs.syncsAt)
            if (name == JournalName && at >= commits[k].operations && at < stop) markSynced = true;
        const Flat& expected = markSynced ? commits[k].state : commits[k - 1].state;
        ASSERT_EQ(Reopened(fs, expected), "") << "power cut at " << stop;
    }
}

TEST_F(CrashMatrix, AWriteErrorAtAnyWriteLosesNothing) {
    // One failed write, answered with Esc: the command is abandoned, its
    // changes stay in the cache and reach the disk with the next commit.
    Flat finalView;
    {
        CrashFileSystem fs;
        RecordingEvents events;
        Workload(fs, events, &finalView);
    }
    for (long at : StopPoints(created, total, 60, 29)) {
        CrashFileSystem fs;
        RecordingEvents events;
        fs.failFrom = at;
        fs.failCount = 1;
        Workload(fs, events);
        if (fs.failures == 0) continue;  // not a block write
        EXPECT_TRUE(!events.deviceErrors.empty() || events.askCompress > 0) << at;
        ASSERT_EQ(Reopened(fs, finalView), "") << "write error at " << at;
    }
}

TEST_F(CrashMatrix, ADiskThatStaysBadLeavesTheLastCommit) {
    // Every write fails from a point on, closing too: the user gives up and
    // the next opening rolls the file back to its last commit.
    for (long at : StopPoints(created, total, 40, 31)) {
        CrashFileSystem fs;
        RecordingEvents events;
        fs.failFrom = at;
        const auto commits = Workload(fs, events);
        if (fs.failures == 0) continue;
        ASSERT_EQ(Reopened(fs, LastBefore(commits, at).state), "") << "disk bad from " << at;
    }
}

TEST_F(CrashMatrix, AFullDiskKeepsWhatTheProgramKept) {
    // From a point on nothing may grow, the journal included: changes that
    // needed a new block are refused whole, the others are kept.
    for (long at : StopPoints(created, total, 40, 37)) {
        CrashFileSystem fs;
        RecordingEvents events;
        fs.failFrom = at;
        fs.growthOnly = true;
        Flat view;
        Workload(fs, events, &view, [&] { fs.failFrom = -1; });
        if (fs.failures == 0) continue;
        EXPECT_FALSE(events.compressFailures == 0 && events.deviceErrors.empty()) << at;
        ASSERT_EQ(Reopened(fs, view), "") << "disk full from " << at;
    }
}

// A stop after the journal was synced and before the file was touched:
// with its images intact the opening rolls back (to the same state); with
// one image torn the header no longer matches and the journal is ignored.
TEST(Journal, ATornJournalIsIgnoredAndAnIntactOneRollsBack) {
    for (const bool tear : {false, true}) {
        CrashFileSystem fs;
        RecordingEvents events;
        auto store = std::make_unique<KeyedStore>(fs, events, 12);
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, Name));
        for (int i = 0; i < 100; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 0));
        store->StoreFlushAll();
        const Flat committed = Flatten(*store, DatabaseChannel);
        const long from = fs.operations;
        for (int i = 0; i < 100; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 1));
        store->StoreFlushAll();
        // The first write of the file after journal writes.
        long firstOverwrite = -1;
        bool journaled = false;
        for (long n = from; n < static_cast<long>(fs.operationFiles.size()); ++n) {
            if (fs.operationFiles[n] == JournalName) journaled = true;
            if (journaled && fs.operationFiles[n] == Name) {
                firstOverwrite = n + 1;
                break;
            }
        }
        ASSERT_GT(firstOverwrite, 0);
        store.reset();

        CrashFileSystem again;
        RecordingEvents e2;
        again.stopAt = firstOverwrite;
        auto s2 = std::make_unique<KeyedStore>(again, e2, 12);
        ASSERT_TRUE(s2->StoreCreate(DatabaseChannel, Name));
        for (int i = 0; i < 100; ++i)
            s2->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 0));
        s2->StoreFlushAll();
        for (int i = 0; i < 100; ++i)
            s2->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 1));
        s2->StoreFlushAll();
        ASSERT_TRUE(again.stopped);
        MemoryFileSystem disk = again.Survivor();
        ASSERT_GT(disk.files[JournalName]->blocks.size(), 4u);
        if (tear) disk.files[JournalName]->blocks[3][100] ^= 0xFF;
        RecordingEvents e3;
        KeyedStore reopened(disk, e3, 64);
        ASSERT_TRUE(reopened.StoreOpen(DatabaseChannel, Name));
        EXPECT_EQ(reopened.StoreRolledBack(), !tear);
        EXPECT_EQ(CheckStructure(reopened, DatabaseChannel), "");
        EXPECT_EQ(Flatten(reopened, DatabaseChannel), committed);
    }
}

// A valid journal beside a file that may only be read: the file is refused,
// since returning it to its last saved state needs writing.
TEST(Journal, AReadOnlyFileWithAValidJournalIsRefused) {
    // Stopped just before the clean mark of a commit that rewrote the file:
    // every block is written, the journal still counts.
    auto run = [](CrashFileSystem& fs, Flat& committed) {
        RecordingEvents events;
        auto store = std::make_unique<KeyedStore>(fs, events, 12);
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, Name));
        for (int i = 0; i < 200; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 0));
        store->StoreFlushAll();
        committed = Flatten(*store, DatabaseChannel);
        for (int i = 0; i < 200; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 3));
        store->StoreFlushAll();
    };
    CrashFileSystem first;
    Flat committed;
    run(first, committed);
    ASSERT_EQ(first.operationFiles.back(), JournalName);
    CrashFileSystem fs;
    fs.stopAt = first.operations;
    run(fs, committed);
    ASSERT_TRUE(fs.stopped);
    MemoryFileSystem disk = fs.Survivor();
    disk.files[Name]->readOnly = true;
    RecordingEvents e2;
    {
        KeyedStore reopened(disk, e2, 64);
        EXPECT_FALSE(reopened.StoreOpen(DatabaseChannel, Name));
        EXPECT_EQ(reopened.StoreErrorCode(), StoreNeedsRecovery);
    }
    disk.files[Name]->readOnly = false;
    KeyedStore reopened(disk, e2, 64);
    ASSERT_TRUE(reopened.StoreOpen(DatabaseChannel, Name));
    EXPECT_TRUE(reopened.StoreRolledBack());
    EXPECT_EQ(CheckStructure(reopened, DatabaseChannel), "");
    EXPECT_EQ(Flatten(reopened, DatabaseChannel), committed);
}

// A complete idle write-back commits and, still idle, syncs the clean mark:
// a power cut after it keeps that commit.
TEST(Journal, AnIdleCommitSurvivesAPowerCut) {
    for (const bool idle : {false, true}) {
        CrashFileSystem fs;
        fs.mode = CrashFileSystem::Mode::PowerCut;
        RecordingEvents events;
        auto store = std::make_unique<KeyedStore>(fs, events, 12);
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, Name));
        for (int i = 0; i < 100; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 0));
        store->StoreFlushAll();
        const Flat first = Flatten(*store, DatabaseChannel);
        for (int i = 0; i < 100; ++i)
            store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 1));
        bool keyWaiting = false;
        if (idle)
            store->StoreIdleFlush(keyWaiting);
        else
            store->StoreFlushAll();
        ASSERT_FALSE(keyWaiting);
        const Flat second = Flatten(*store, DatabaseChannel);
        fs.stopAt = fs.operations + 1;  // the power goes now
        store->StorePut(DatabaseChannel, Key().add(5).addWord(1), Value(1, 2));
        store->StoreFlushAll();
        ASSERT_TRUE(fs.stopped);
        // After StoreFlushAll alone the mark was not synced: the commit before.
        EXPECT_EQ(Reopened(fs, idle ? second : first), "") << idle;
    }
}

// Commit costs: a typical change costs two syncs; a bulk change journals
// each block once.
// Images journaled in batches of every shape (one group, a group continued,
// new groups led by their directory, blocks with gaps) all come back.
TEST(Journal, ImagesOverManyGroupsAllComeBack) {
    using Blocks = std::vector<std::uint32_t>;
    auto range = [](std::uint32_t from, std::uint32_t to, std::uint32_t step = 1) {
        Blocks b;
        for (std::uint32_t n = from; n <= to; n += step) b.push_back(n);
        return b;
    };
    const std::vector<std::vector<Blocks>> cases = {
        {range(1, 300)},
        {range(1, 100), range(101, 300)},
        {range(1, 127), range(128, 128), range(129, 260)},
        {range(1, 300, 2), range(2, 300, 2)},
        {range(200, 300), range(1, 50, 7)},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        MemoryFileSystem fs;
        FileStatus st = FileStatus::Ok;
        auto store = fs.createBlockFile("j.db", st);
        Journal::Image image{};
        auto pattern = [&](std::uint32_t n, std::uint8_t salt) {
            for (int i = 0; i < BlockSize; ++i)
                image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n * 7 + i + salt);
            return image.data();
        };
        for (std::uint32_t n = 1; n <= 300; ++n) store->writeBlock(n, pattern(n, 0));
        Journal journal(fs, "j.db-journal", nullptr, 0, 300);
        std::set<std::uint32_t> saved;
        for (const Blocks& batch : cases[c]) {
            ASSERT_TRUE(journal.Protect(*store, batch)) << c;
            saved.insert(batch.begin(), batch.end());
            // What was journaled is overwritten, as the store would.
            for (std::uint32_t n : batch) store->writeBlock(n, pattern(n, 99));
        }
        auto file = fs.openBlockFile("j.db-journal", st);
        Journal::Pending pending;
        std::uint32_t sequence = 0;
        ASSERT_TRUE(Journal::ReadPending(*file, pending, sequence)) << c;
        EXPECT_EQ(pending.images.size(), saved.size()) << c;
        ASSERT_TRUE(Journal::Apply(*store, pending)) << c;
        Journal::Image got{};
        for (std::uint32_t n = 1; n <= 300; ++n) {
            ASSERT_EQ(store->readBlock(n, got.data()), FileStatus::Ok);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), pattern(n, 0))) << c << " block " << n;
        }
    }
}

TEST(Journal, ACommitCostsTwoSyncsAndEachBlockIsJournaledOnce) {
    CrashFileSystem fs;
    RecordingEvents events;
    auto store = std::make_unique<KeyedStore>(fs, events, 64);
    ASSERT_TRUE(store->StoreCreate(DatabaseChannel, Name));
    for (int i = 0; i < 400; ++i)
        store->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, 0));
    store->StoreFlushAll();
    const std::size_t syncsBefore = fs.syncsAt.size();
    store->StorePut(DatabaseChannel, Key().add(5).addWord(1000), Value(7, 7));
    store->StoreFlushAll();
    EXPECT_EQ(fs.syncsAt.size() - syncsBefore, 2u);

    // A bulk change on a small cache: every block of the file is written
    // early several times over, its image is journaled once.
    auto small = std::make_unique<KeyedStore>(fs, events, 12);
    store->StoreClose(DatabaseChannel);
    ASSERT_TRUE(small->StoreOpen(DatabaseChannel, Name));
    const std::uint32_t blocks = small->StoreBlockCount(DatabaseChannel);
    for (int round = 1; round <= 3; ++round)
        for (int i = 0; i < 400; ++i)
            small->StorePut(DatabaseChannel, Key().add(5).addWord(i), Value(i, round));
    StoreFile* file = small->engine().cache().head()->file;
    ASSERT_NE(file, nullptr);
    Journal* journal = file->journal.get();
    ASSERT_NE(journal, nullptr);
    EXPECT_LE(journal->imagesWritten, blocks);
    EXPECT_GT(journal->imagesWritten, blocks / 2);
    small->StoreClose(DatabaseChannel);
}

}  // namespace
}  // namespace vellumar::testing
