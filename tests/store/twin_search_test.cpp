// The in-memory search leaves the database's key space byte for byte as the
// search that built every step in scratch levels of the file did: two
// databases made by the same steps, one searched each way, compared entry by
// entry (every key and value) and block by block. Where the old search made
// no scratch level the blocks are the same too; where it did, its scratch
// levels grew the file and left their blocks free, so the new file is the
// same key space in no more blocks, and sound. The sort-tree build writes the
// same entries in the same order as the build that sorted packed keys, so
// there the files are the same block for block.
#include <gtest/gtest.h>

#include <random>

#include "packed_batch_sort_tree.h"
#include "scratch_level_search.h"
#include "store/db_test_support.h"
#include "store/pattern_search.h"
#include "store/sort_tree.h"
#include "store/structure_check.h"

namespace vellumar::testing {
namespace {

class NoCancel : public SearchCancel {
  public:
    bool cancelled() override { return false; }
};

// One database on its own in-memory file system.
struct Twin {
    static constexpr int Db = DatabaseChannel;
    MemoryFileSystem files;
    RecordingEvents events;
    KeyedStore store{files, events, 64};
    std::vector<std::string> fields;

    Twin() { EXPECT_TRUE(CreateDatabase(store, Db, "t.db")); }
    ~Twin() {
        if (store.ChannelOpen(Db)) store.StoreClose(Db);
    }
    std::string AddField(int type) {
        ChannelGuard level(store);
        store.StoreOpenLevel(Db, Key().add(TopFields), level);
        const std::string f = NextSerial(store, events, level);
        store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(f).add(1), "F");
        store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(f).add(2),
                       std::string(1, static_cast<char>(type)));
        store.StorePut(Db, Key().add(TopIndexes).append(f).level(), {});
        return f;
    }
    // The same records every time: names of three syllables, a city, an
    // amount, a date, and a long text of two lines in some.
    void Fill(int count) {
        for (int type : {1, 1, 2, 3, 11}) fields.push_back(AddField(type));
        static const char* syllables[] = {"ber", "man", "son", "ke", "ler", "dorf", "mil",
                                          "gar", "ros", "ly"};
        static const char* cities[] = {"Boston", "Denver", "Austin", "Lyon", "Kiel", "Riga"};
        std::mt19937 rng(85);
        for (int i = 0; i < count; ++i) {
            const std::string r = NextSerial(store, events, Db);
            const Key at = Key().add(TopRecords).append(r);
            store.StorePut(Db, Key(at).level(), {});
            std::string name = syllables[rng() % 10];
            name += syllables[rng() % 10];
            if (rng() % 3 == 0) name += std::string(" ") + syllables[rng() % 10];
            const std::string values[4] = {
                name, cities[rng() % 6], std::to_string(static_cast<int>(rng() % 5000) - 100),
                std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) + "/" +
                    std::to_string(80 + rng() % 10)};
            for (int j = 0; j < 4; ++j) {
                if (rng() % 17 == 0) continue;  // a value left out now and then
                store.StorePut(Db, Key(at).append(fields[j]), values[j]);
            }
            if (rng() % 4 == 0) {
                const Key note = Key(at).append(fields[4]);
                store.StorePut(Db, Key(note).level(), {});
                store.StorePut(Db, Key(note).addWord(1), std::string(200, 'a' + rng() % 26));
                store.StorePut(Db, Key(note).addWord(2), " and " + name);
            }
            IndexRecord(store, events, Db, r);
        }
        // The found set stays from one search to the next: each empties it first.
        store.StorePut(Db, Key().add(TopFoundSet).level(), {});
        store.StoreFlushAll();
    }
    // Replaces the pattern pages: each page a list of (field number, pattern).
    void Pages(const std::vector<std::vector<std::pair<int, std::string>>>& pages) {
        store.StorePut(Db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
        int n = 0;
        for (const auto& page : pages) {
            const Key at = Key().add(TopFindPatterns).add(ItemsKey).add(++n);
            store.StorePut(Db, Key(at).level(), {});
            for (const auto& [f, p] : page) store.StorePut(Db, Key(at).append(fields[f]), p);
        }
    }
    template <class SearchFunction>
    int Search(SearchFunction search) {
        ChannelGuard pages(store), found(store);
        store.StoreOpenLevel(Db, Key().add(TopFindPatterns).add(ItemsKey), pages);
        store.StoreOpenLevel(Db, Key().add(TopFoundSet), found);
        NoCancel cancel;
        const int result = search(store, events, pages, Db, found, cancel);
        store.StoreFlushAll();
        return result;
    }
    // Sort places: (field number, descending) at positions 1, 2, ...
    void SortOn(const std::vector<std::pair<int, bool>>& sorts) {
        for (const std::string& f : fields)
            store.StoreDelete(Db, Key().add(TopFields).add(ItemsKey).append(f).add(4));
        for (std::size_t i = 0; i < sorts.size(); ++i) {
            const int position = static_cast<int>(i) + 1;
            store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(fields[sorts[i].first]).add(4),
                           std::string{static_cast<char>(sorts[i].second ? 1 : 0),
                                       static_cast<char>(position), '\0'});
        }
    }
    // Builds the tree over all records, or over the found set.
    template <class BuildFunction>
    int Sort(BuildFunction build, bool foundSet, std::size_t batchBytes, int cancelAfter) {
        ChannelGuard set(store);
        store.StoreOpenLevel(Db, Key().add(foundSet ? TopFoundSet : TopRecords), set);
        FakeProgress progress(cancelAfter);
        const int result = build(store, events, Db, set, progress, batchBytes);
        store.StoreFlushAll();
        return result;
    }
    const std::vector<MemoryFileSystem::Block>& Blocks() { return files.files.at("t.db")->blocks; }
    std::string Check() {
        FileStatus status = FileStatus::Ok;
        auto file = files.openBlockFile("t.db", status);
        return FormatCheckResult(CheckStore(*file));
    }
};

// The first block that differs, or -1.
long FirstDifference(Twin& a, Twin& b) {
    const auto& x = a.Blocks();
    const auto& y = b.Blocks();
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (x[i] != y[i]) return static_cast<long>(i) + 1;
    return x.size() == y.size() ? -1 : static_cast<long>(std::min(x.size(), y.size())) + 1;
}

class TwinDatabases : public ::testing::Test {
  protected:
    Twin before, after;  // before: the scratch-level search; after: the in-memory one
    void SetUp() override {
        before.Fill(3000);
        after.Fill(3000);
        ASSERT_EQ(FirstDifference(before, after), -1);
    }
};

TEST_F(TwinDatabases, TheSearchLeavesTheFileAsTheScratchLevelSearchDid) {
    // Fields: 0 name, 1 city, 2 amount, 3 date, 4 long text.
    struct Case {
        std::vector<std::vector<std::pair<int, std::string>>> pages;
        bool scratch;  // the old search made a scratch level
    };
    const std::vector<Case> cases = {
        {{{{0, "mil"}}}, false},                                       // a word prefix
        {{{{2, "1000..2000"}}}, false},                                // a number range
        {{{{1, "  "}}}, false},                                        // no term at all
        {{{{2, "<4900"}}}, false},                                     // almost every record
        {{{{1, "Boston"}, {0, "ber"}}}, true},                         // two fields of a page
        {{{{1, "Denver"}}, {{1, "Austin"}}, {{0, "=ly"}}}, true},      // three pages
        {{{{1, "<>riga"}, {2, ">100"}, {3, "1/1/85..12/31/86"}}}, true},  // narrowing thrice
        {{{{0, "man son"}}}, true},                                    // two terms of a field
        {{{{1, "Paris"}}, {{2, "<0"}}}, true},                         // a page finding nothing
        {{{{4, "and mil"}}, {{1, "kiel"}, {4, "and"}}}, true},         // long texts
    };
    bool apart = false;  // once the old search made a scratch level
    for (std::size_t i = 0; i < cases.size(); ++i) {
        before.Pages(cases[i].pages);
        after.Pages(cases[i].pages);
        const int old = before.Search(ScratchLevelSearchPatterns);
        const int now = after.Search(SearchPatterns);
        EXPECT_EQ(now, old) << "case " << i;
        EXPECT_EQ(Walk(after.store, Twin::Db), Walk(before.store, Twin::Db)) << "case " << i;
        EXPECT_EQ(after.Check(), "ok") << "case " << i;
        EXPECT_LE(after.Blocks().size(), before.Blocks().size()) << "case " << i;
        // Until the old search first made a scratch level, the files are one.
        apart = apart || cases[i].scratch;
        if (!apart) {
            EXPECT_EQ(FirstDifference(before, after), -1) << "case " << i;
        }
        EXPECT_EQ(after.store.ChannelsInUse(), 0);
    }
    EXPECT_EQ(after.events.fileErrors, 0);
}

TEST_F(TwinDatabases, TheSortTreeIsTheSameFileAsThePackedBatchBuildLeft) {
    // The found set holds every record whose name begins with "mil" or "ber".
    for (Twin* twin : {&before, &after}) {
        twin->Pages({{{0, "mil"}}, {{0, "ber"}}});
        twin->Search(SearchPatterns);
    }
    ASSERT_EQ(FirstDifference(before, after), -1);
    struct Case {
        std::vector<std::pair<int, bool>> sorts;  // 0 name, 1 city, 2 amount, 3 date, 4 long text
        bool foundSet;
        std::size_t batchBytes;
        int cancelAfter;  // 0: never
    };
    const std::vector<Case> cases = {
        {{{1, false}, {0, false}}, false, SortBatchBytes, 0},          // city, then name
        {{{1, true}, {3, false}}, false, SortBatchBytes, 0},           // one descending
        {{{2, false}}, false, SortBatchBytes, 0},                      // one field
        {{{1, false}, {3, true}, {0, false}}, false, 5000, 0},         // three, many batches
        {{{4, false}, {1, true}}, false, 20000, 0},                    // a long text first
        {{{0, true}, {2, false}}, true, SortBatchBytes, 0},            // the found set
        {{{1, false}, {0, true}}, false, 3000, 1234},                  // Esc after 1234 records
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        before.SortOn(c.sorts);
        after.SortOn(c.sorts);
        const int old = before.Sort(PackedBatchBuildSortTree, c.foundSet, c.batchBytes, c.cancelAfter);
        const int now = after.Sort(BuildSortTree, c.foundSet, c.batchBytes, c.cancelAfter);
        EXPECT_EQ(now, old) << "case " << i;
        EXPECT_EQ(now, c.cancelAfter ? SortCancelled : SortBuilt) << "case " << i;
        EXPECT_EQ(FirstDifference(before, after), -1) << "case " << i;
        EXPECT_EQ(after.store.ChannelsInUse(), 0);
    }
    EXPECT_EQ(after.events.fileErrors, 0);
}

}  // namespace
}  // namespace vellumar::testing
