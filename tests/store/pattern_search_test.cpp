/*
 * Runs pattern searches over a small database of five records and checks which record keys they
 * select, what they return and what they leave in the store. SetUp adds the fields and records and
 * indexes them; a test then stores one or more pages of patterns, and Found searches them and
 * turns the resulting keys back into record numbers. Pages stay in the store between searches, so
 * tests that loop over cases empty the page level first. Several tests also check that no channel
 * stays open and no scratch entry remains in the result.
 */
#include "store/pattern_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "store/db_test_support.h"

namespace vellumar::testing {
namespace {

using Strings = std::vector<std::string>;

// Counts the polls of a search and can cancel it at a chosen one, so a test can tell exactly how
// far the search got.
class NeverCancel : public SearchCancel {
  public:
    // Nothing resets this between searches, so stopAt counts from the start of the test, not from
    // the start of a search.
    int polls = 0;
    int stopAt = 0;  // 0: never
    // The count goes up before the comparison, so the first poll is number 1 and a stopAt of 0 can
    // never match.
    bool cancelled() override { return ++polls == stopAt; }
};

// Records (name, city, amount, date) indexed, pages built under (6)(5).
class PatternSearch : public DatabaseTest {
  protected:
    std::string name, city, amount, date, note;
    // Record keys in the order of adding; a position here is the record number the expected lists
    // use.
    std::vector<std::string> records;
    NeverCancel cancel;

    void SetUp() override {
        DatabaseTest::SetUp();
        name = AddField(1);
        city = AddField(1);
        amount = AddField(2);
        date = AddField(3);
        note = AddField(5);  // a Summary: no terms
        Add("Smith", "Boston", "100", "1/1/85");       // 0
        Add("Smithers", "Denver", "99.5", "12/31/85");  // 1
        Add("Smi Jones", "Boston", "250", "6/15/84");   // 2
        Add("Brown", "Austin", "-3", "1/1/86");         // 3
        Add("Jones Smythe", "Denver", "100", "7/4/85"); // 4
    }
    // The search finds records through their index entries, so a record must be indexed as well as
    // stored. The note field is left unset.
    void Add(const std::string& n, const std::string& c, const std::string& a,
             const std::string& d) {
        const std::string r = PutRecord({{name, n}, {city, c}, {amount, a}, {date, d}});
        IndexRecord(store, events, Db, r);
        records.push_back(r);
    }
    // Adds a page of (field, pattern) entries.
    void Page(const std::vector<std::pair<std::string, std::string>>& patterns) {
        // The guard gives its channel back at the end of the scope; the tests that expect
        // ChannelsInUse to be 0 depend on that.
        ChannelGuard root(store);
        store.StoreOpenLevel(Db, Key().add(TopFindPatterns), root);
        const std::string page = NextSerial(store, events, root);
        // The serial is already a key component, so it is appended as it is, while the two
        // constants are encoded by add.
        const Key at = Key().add(TopFindPatterns).add(ItemsKey).append(page);
        store.StorePut(Db, Key(at).level(), {});
        for (const auto& [f, p] : patterns) store.StorePut(Db, Key(at).append(f), p);
    }
    // Runs the search into (7); the indexes of the matched records.
    std::vector<int> Found(int expected = SearchDone) {
        // Putting a level replaces what was there with an empty one, so the keys of an earlier
        // search cannot show up in this one.
        store.StorePut(Db, Key().add(TopFoundSet).level(), {});
        ChannelGuard pages(store), result(store);
        store.StoreOpenLevel(Db, Key().add(TopFindPatterns).add(ItemsKey), pages);
        store.StoreOpenLevel(Db, Key().add(TopFoundSet), result);
        EXPECT_EQ(SearchPatterns(store, events, pages, Db, result, cancel), expected);
        std::vector<int> out;
        std::string key;
        // The walk restarts at the first key, so the numbers come out in key order, not in the
        // order of matching.
        store.StoreSeekFirst(result);
        while (store.StoreNextKey(result, MaxKeyLength, key)) {
            // A key that belongs to no record runs to the end and gives records.size(), here 5,
            // which no expected list contains, so a stray key fails the comparison.
            int i = 0;
            for (; i < static_cast<int>(records.size()) && records[i] != key; ++i) {
            }
            out.push_back(i);
        }
        return out;
    }
};

TEST_F(PatternSearch, OneFieldPatterns) {
    struct Case {
        const char* what;
        int field;  // 0 name, 1 city, 2 amount, 3 date
        std::string pattern;
        std::vector<int> found;
    };
    // Bare text matches the beginning of a word, in any position: "jones smi" takes record 2, "Smi
    // Jones", but not record 4, whose "Smythe" does not begin with "smi". Bounds are inclusive:
    // "99..100" takes 99.5 and both records with 100.
    const std::vector<Case> cases = {
        {"word prefix", 0, "smi", {0, 1, 2}},
        {"whole word", 0, "=smi", {2}},
        {"prefix matching no whole word", 0, "=smit", {}},
        {"two words must both occur", 0, "jones smi", {2}},
        {"less than includes the value", 2, "<100", {0, 1, 3, 4}},
        {"greater than includes the value", 2, ">100", {0, 2, 4}},
        {"a plain number is that value", 2, "100", {0, 4}},
        {"a number range", 2, "99..100", {0, 1, 4}},
        {"an open number range", 2, "100..", {0, 2, 4}},
        {"a date range", 3, "1/1/85..12/31/85", {0, 1, 4}},
        {"a date after >", 3, ">7/4/85", {1, 3, 4}},
        {"not equal: every other value", 1, "<>boston", {1, 3, 4}},
        {"not equal on numbers", 2, "<>100", {1, 2, 3}},
        {"a value nobody has", 1, "Paris", {}},
    };
    // The order must match the numbers in Case::field.
    const std::string* fields[] = {&name, &city, &amount, &date};
    for (const Case& c : cases) {
        // Empties the page level; otherwise the previous case's page would still be there and its
        // matches would be united with this one's.
        store.StorePut(Db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
        Page({{*fields[c.field], c.pattern}});
        EXPECT_EQ(Found(), c.found) << c.what;
    }
    EXPECT_EQ(events.fileErrors, 0);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(PatternSearch, FieldsOfAPageIntersectPagesUnite) {
    // Boston selects records 0 and 2, "smith" selects 0 and 1 (Smithers begins with it), and only
    // 0 is in both.
    Page({{city, "Boston"}, {name, "smith"}});
    EXPECT_EQ(Found(), (std::vector<int>{0}));
    // The first page is still stored, so Denver's records 1 and 4 join record 0.
    Page({{city, "Denver"}});
    EXPECT_EQ(Found(), (std::vector<int>{0, 1, 4}));
    // No scratch set is left behind in the result.
    EXPECT_FALSE(store.StoreExists(Db, Key().add(TopFoundSet).add(SearchScratchKey)));
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(PatternSearch, ANarrowingThatDropsFewOrManyKeysKeepsTheSame) {
    struct Case {
        std::vector<std::pair<int, std::string>> page;  // 0 name, 1 city, 2 amount
        std::vector<int> found;
    };
    // Record sets behind the numbers: "<>austin" selects 0, 1, 2 and 4. With ">100", which selects
    // 0, 2 and 4, only 1 is lost; "=brown" selects just 3, which is not among them, so nothing
    // remains.
    const std::vector<Case> cases = {
        {{{1, "<>austin"}, {2, ">100"}}, {0, 2, 4}},          // one of four goes
        {{{1, "<>austin"}, {0, "=smith"}}, {0}},              // three of four go
        {{{1, "<>austin"}, {0, "jones smythe"}}, {4}},        // a second term narrows again
        {{{1, "<>austin"}, {2, ">1000"}}, {}},                // every key goes
        {{{1, "<>austin"}, {0, "=brown"}}, {}},               // only a key the set lacks
        {{{0, "smi"}, {1, "denver"}, {2, "<99.5"}}, {1}},     // three fields in turn
    };
    const std::string* fields[] = {&name, &city, &amount};
    for (const Case& c : cases) {
        store.StorePut(Db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
        std::vector<std::pair<std::string, std::string>> page;
        for (const auto& [f, p] : c.page) page.emplace_back(*fields[f], p);
        Page(page);
        // Uniting with an empty page must leave the first page's matches alone.
        Page({{city, "Paris"}});  // a second page that finds nothing
        EXPECT_EQ(Found(), c.found) << c.page.front().second << " " << c.page.back().second;
    }
    EXPECT_EQ(store.ChannelsInUse(), 0);
    EXPECT_FALSE(store.StoreExists(Db, Key().add(TopFoundSet).add(SearchScratchKey)));
}

TEST_F(PatternSearch, FieldsWithoutTermsDoNotRestrict) {
    // Blanks and commas hold no term, and neither does a pattern on the note field. If either
    // counted as matching nothing, the intersection would be empty instead of record 3.
    Page({{name, "  ,, "}, {note, "anything"}, {city, "austin"}});
    EXPECT_EQ(Found(), (std::vector<int>{3}));
}

// Neither a page without fields nor one holding only blanks yields a term, so the search returns
// its own status and selects no record, rather than selecting all of them.
TEST_F(PatternSearch, AnEmptyPatternIsReported) {
    Page({});
    Page({{name, "   "}});
    EXPECT_EQ(Found(SearchPatternEmpty), std::vector<int>{});
}

TEST_F(PatternSearch, TheResultIsEmptiedFirst) {
    store.StorePut(Db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
    Page({{city, "austin"}});
    store.StorePut(Db, Key().add(TopFoundSet).level(), {});
    // Plants record 0, from Boston, which the pattern does not match. Found is not used here
    // because it would empty the result itself and hide whether the search does.
    store.StoreMark(Db, Key().add(TopFoundSet).append(records[0]));
    ChannelGuard pages(store), result(store);
    store.StoreOpenLevel(Db, Key().add(TopFindPatterns).add(ItemsKey), pages);
    store.StoreOpenLevel(Db, Key().add(TopFoundSet), result);
    EXPECT_EQ(SearchPatterns(store, events, pages, Db, result, cancel), SearchDone);
    EXPECT_EQ(CountEntries(store, result), 1);
    EXPECT_TRUE(store.StoreExists(Db, Key().add(TopFoundSet).append(records[3])));
}

TEST_F(PatternSearch, ALongTextPatternIsReadLineByLine) {
    Page({});
    // Relies on the first page of a fresh database getting serial 1.
    const Key at = Key().add(TopFindPatterns).add(ItemsKey).add(1).append(name);
    // The pattern is a level of numbered lines instead of a single value. The lines join without a
    // separator into "smithers", which only record 1 has; the first line alone would also select
    // record 0.
    store.StorePut(Db, Key(at).level(), {});
    store.StorePut(Db, Key(at).addWord(1), "smith");
    store.StorePut(Db, Key(at).addWord(2), "ers");
    EXPECT_EQ(Found(), (std::vector<int>{1}));
}

TEST_F(PatternSearch, CancelStopsAfterTheKeyThatWasAdded) {
    Page({{name, "smi"}});
    // "smi" matches three records. The poll follows each key added, so stopping at the second
    // leaves two keys in the result.
    cancel.stopAt = 2;
    EXPECT_EQ(Found(SearchCancelled).size(), 2u);
    EXPECT_EQ(cancel.polls, 2);
    EXPECT_FALSE(store.StoreExists(Db, Key().add(TopFoundSet).add(SearchScratchKey)));
}

TEST_F(PatternSearch, RecordKeysOfAnyLengthCombineInKeyOrder) {
    // Index entries made by hand under (1)(name): keys that begin one another,
    // keys with zero bytes, keys of 15 bytes and of more, some sharing their
    // first 15 bytes.
    const std::string a15(15, 'A');
    // The lengths are given explicitly because a plain literal would end at its first zero byte.
    const std::vector<std::string> keys = {
        "\x01", std::string("\x01\x00", 2), std::string("\x01\x00\x00", 3), a15,
        a15 + std::string(1, '\0'), a15 + "B", a15 + "B1234", a15 + "A1234", a15 + "A12",
        "B", std::string(63, '\xFF')};
    // The holders are listed out of key order, and some keys stand under several terms: 6 is under
    // both Mila and Milb, so a search for "mil" meets it twice but must write it once.
    const std::map<std::string, std::vector<int>> terms = {
        {"Mila", {9, 6, 1, 4, 10}}, {"Milb", {0, 6, 3, 7, 5, 8}}, {"Milc", {2, 4}},
        {"Xy", {6, 4, 0, 8, 10}}};
    for (const auto& [term, holders] : terms) {
        for (int k : holders)
            store.StoreMark(Db, Key().add(TopIndexes).append(name).add(term).add(keys[k]));
    }
    struct Case {
        std::vector<std::vector<std::string>> pages;  // name patterns, one per page
        std::vector<int> found;
    };
    const std::vector<Case> cases = {
        {{{"mil"}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // three entries merged
        {{{"mil xy"}}, {0, 4, 6, 8, 10}},                  // and narrowed by a second term
        {{{"=mila"}, {"=milc"}}, {1, 2, 4, 6, 9, 10}},     // two pages united
        {{{"=milb xy"}, {"=milc"}}, {0, 2, 4, 6, 8}},
    };
    for (const Case& c : cases) {
        store.StorePut(Db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
        // Only the first pattern of each inner list is used; two inner lists make two pages.
        for (const auto& page : c.pages) Page({{name, page.front()}});
        std::vector<std::string> expected;
        for (int k : c.found) expected.push_back(MakeComponent(keys[k]));
        // The numbers in the expected list do not follow key order, so the keys are sorted here.
        // The leading length byte is cut off first, so that the order depends on content and not
        // on length.
        std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
            return CompareComponents(std::string_view(x).substr(1), std::string_view(y).substr(1)) <
                   0;
        });
        store.StorePut(Db, Key().add(TopFoundSet).level(), {});
        ChannelGuard pages(store), result(store);
        store.StoreOpenLevel(Db, Key().add(TopFindPatterns).add(ItemsKey), pages);
        store.StoreOpenLevel(Db, Key().add(TopFoundSet), result);
        std::vector<std::string> written;
        EXPECT_EQ(SearchPatternsWithKeys(store, events, pages, Db, result, cancel, written),
                  SearchDone);
        // Written once each, in key order, and just those.
        EXPECT_EQ(written, expected) << c.pages.front().front();
        // An equal count also shows that no scratch entry was left among the keys.
        EXPECT_EQ(CountEntries(store, result), static_cast<int>(expected.size()));
    }
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(PatternSearch, AMissingIndexLevelIsAFileError) {
    // The field itself stays defined and only its index goes. The search still ends as done,
    // selects nothing for that field and reports one file error.
    store.StoreDelete(Db, Key().add(TopIndexes).append(city));
    Page({{city, "Boston"}});
    EXPECT_EQ(Found(), std::vector<int>{});
    EXPECT_EQ(events.fileErrors, 1);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

}  // namespace
}  // namespace vellumar::testing
