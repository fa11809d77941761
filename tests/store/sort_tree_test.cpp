/*
 * Checks the sort terms made from field values, and the sort tree that BuildSort and BuildSortTree
 * make from them in the store. A term is a byte string whose plain order is the sort order. Sort
 * fields before the last lead from the root through numbered nodes, and the last field's terms
 * hold leaves marked with record keys. The small tests compare the dumped tree or the cursor's
 * walk with written-out results. The large ones build a reference tree record by record and expect
 * the batched build to leave identical lines, also when it is stopped early.
 */
#include "store/sort_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "store/db_test_support.h"
#include "store/sorted_cursor.h"

namespace vellumar::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(SortTerm, ConcatenatesCutsAndComplements) {
    struct Case {
        int type;
        std::string value;
        bool descending;
        std::string term;  // without the length byte
    } cases[] = {
        {1, "Smith, John", false, "Smith\x01John\x01"},
        {1, "", false, "\x01"},
        {1, "", true, "\xFE"},
        {2, "5", false, "\x81\x60\x01"},
        {2, "5", true, "\x7E\x9F\xFE"},
        {3, "7/4/85", true, "\xEC\x55\x1B\xFE"},
        // A descending date of century 0 and an ascending one of century 255
        // would begin with 0xFF: they move behind every ordinary term.
        {3, "1/1/5", true, std::string("\xFE\xFF\xFF\xFF\xF5\xDE\xFE", 7)},
        {3, "1/1/25500", false, std::string("\xFE\xFF\xFF\xFF\x00\x21\x01", 7)},
    };
    // Descending terms are the ascending bytes complemented one by one, so the same byte order
    // serves both directions: 81 60 01 for the number 5 becomes 7E 9F FE. MakeComponent puts the
    // length byte in front, which is not complemented.
    for (const auto& c : cases) {
        EXPECT_EQ(SortTerm(c.type, c.value, c.descending), MakeComponent(c.term))
            << c.value << (c.descending ? " descending" : "");
    }
    // Many words: terms are taken while shorter than 60 bytes, then cut to 60.
    const std::string many = "alpha beta gamma delta epsilon zeta theta kappa lambda omicron pi";
    // Nine words with their 01 bytes take 55 bytes, still under 60, so Omicron is taken too and
    // makes 63. The cut to 60 leaves Omicr without its closing 01, and pi is never reached. The
    // literal is split after each \x01 because a following B, D or E would be read as part of the
    // hex escape.
    EXPECT_EQ(SortTerm(1, many, false), MakeComponent("Alpha\x01"
                                                      "Beta\x01"
                                                      "Gamma\x01"
                                                      "Delta\x01"
                                                      "Epsilon\x01"
                                                      "Zeta\x01"
                                                      "Theta\x01"
                                                      "Kappa\x01"
                                                      "Lambda\x01"
                                                      "Omicr"));
}

class SortTree : public DatabaseTest {
  protected:
    // Field keys as whole components, length byte included, so they go into a Key with append,
    // while add takes a bare value.
    std::string a, b;
    void SetUp() override {
        DatabaseTest::SetUp();
        a = AddField(1);
        b = AddField(2);
    }
    // The record keys in sorted order, walked forwards with the cursor.
    Strings Forwards(MetaTree& cursor) {
        std::string r;
        Strings order;
        int level = 0;
        // The 0 sets no limit on the break level, so the walk crosses group borders up to the end
        // of the tree. The 10 is the capacity for a record key; a longer key is an internal error
        // in the cursor.
        for (bool ok = cursor.SortedFirst(Db, BrowseSlot, 10, r); ok;
             ok = cursor.SortedNext(BrowseSlot, 0, level, 10, r)) {
            order.push_back(r);
        }
        return order;
    }
};

TEST_F(SortTree, WithoutSortFieldsNothingIsBuilt) {
    PutRecord({{a, "x"}});
    EXPECT_EQ(BuildSort(), SortNoFields);
    // Without a sort field not even the empty top level of the tree may be created.
    EXPECT_FALSE(store.StoreExists(Db, Key().add(TopSortTree)));
}

TEST_F(SortTree, TwoSortFieldsGiveNodesWithParentEntriesAndLeaves) {
    SortOn(a, 1);
    SortOn(b, 2);
    PutRecord({{a, "b"}, {b, "2"}});
    PutRecord({{a, "a"}, {b, "1"}});
    PutRecord({{a, "b"}, {b, "1"}});
    PutRecord({{a, "b"}, {b, "2"}});
    FakeProgress progress;
    EXPECT_EQ(BuildSort(progress), SortBuilt);
    Strings tree;
    for (const auto& line : Walk(store, Db)) {
        if (line.rfind("(08)", 0) == 0) tree.push_back(line);
    }
    // Node 1 is the root. Node 2 belongs to the text b, not a, because nodes are numbered as
    // records first need them and record 1 holds b. The entry FF in a node leads back up: 01 01 is
    // the parent's serial as a component and 02 42 01 the term that led here. Records 1 and 4 have
    // equal terms and share a leaf, in key order.
    EXPECT_EQ(tree, (Strings{
                        "(08)/",
                        "(08)(01)/",
                        "(08)(01)(41 01) = 01 03",
                        "(08)(01)(42 01) = 01 02",
                        "(08)(02)/",
                        "(08)(02)(81 20 01)/",
                        "(08)(02)(81 20 01)(03)",
                        "(08)(02)(81 30 01)/",
                        "(08)(02)(81 30 01)(01)",
                        "(08)(02)(81 30 01)(04)",
                        "(08)(02)(FF) = 01 01 02 42 01",
                        "(08)(03)/",
                        "(08)(03)(81 20 01)/",
                        "(08)(03)(81 20 01)(02)",
                        "(08)(03)(FF) = 01 01 02 41 01",
                    }));
    // The heading is 19 characters long, so each count, padded to six places, goes to column 19
    // right behind it. A finished build ends by blanking the line.
    const std::vector<std::pair<int, std::string>> shown = {
        {0, "Now sorting record "}, {19, "     1"}, {19, "     2"}, {19, "     3"}, {19, "     4"},
        {0, std::string(26, ' ')}};
    EXPECT_EQ(progress.shown, shown);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(SortTree, RecordKeysOfEveryLengthLandInTheirLeaves) {
    SortOn(a, 1);
    SortOn(b, 2);
    // Keys of 1 to 40 bytes, the long ones sharing their first bytes.
    const std::vector<std::pair<std::string, std::string>> records = {
        {std::string(40, 'k'), "1"}, {"k", "2"}, {std::string(11, 'k'), "1"},
        {std::string(12, 'k'), "2"}, {std::string(13, 'k') + "a", "1"}, {std::string(13, 'k'), "2"}};
    for (const auto& [key, value] : records) {
        // The records are stored by hand because the test has to choose the keys itself. The short
        // and long keys repeat the same letter, so a key that was cut or padded on its way to the
        // leaf would miss its place or fall together with another.
        const Key at = Key().add(TopRecords).add(key);
        store.StorePut(Db, Key(at).level(), {});
        store.StorePut(Db, Key(at).append(a), "same");
        store.StorePut(Db, Key(at).append(b), value);
    }
    ASSERT_EQ(BuildSort(), SortBuilt);
    // One node below the root, its two leaves holding the keys whole.
    const std::string node = SerialAfter(SerialAfter(std::string("\x01\x00", 2)));
    for (const auto& [key, value] : records) {
        EXPECT_TRUE(store.StoreExists(
            Db, Key().add(TopSortTree).append(node).append(SortTerm(2, value, false)).add(key)))
            << key;
    }
    // Nothing else is marked in a leaf.
    Strings leaves;
    for (const auto& line : Walk(store, Db)) {
        // Leaf marks have no value, so their lines end with the closing bracket. Level lines end
        // with a slash, and child and parent entries contain an equals sign.
        if (line.rfind("(08)", 0) == 0 && line.back() == ')' && line.find(" = ") == std::string::npos)
            leaves.push_back(line);
    }
    EXPECT_EQ(leaves.size(), records.size());
}

TEST_F(SortTree, EscStopsTheBuildAndKeepsThePartialTree) {
    SortOn(a, 1);
    for (const char* v : {"d", "c", "b", "a"}) PutRecord({{a, v}});
    FakeProgress progress(2);
    EXPECT_EQ(BuildSort(progress), SortCancelled);
    EXPECT_EQ(progress.polls, 2);
    // A stopped build leaves the last count on display instead of blanking the line. Records 1 and
    // 2 hold d and c, so the partial tree gives record 2 first.
    EXPECT_EQ(progress.shown.back(), (std::pair<int, std::string>{19, "     2"}));
    MetaTree cursor(store, events);
    EXPECT_EQ(Forwards(cursor), (Strings{Comp({2}), Comp({1})}));
}

TEST_F(SortTree, DatesOutsideTheUsualCenturiesStayInTheWalkInDateOrder) {
    const std::string d = AddField(3);
    const std::string r1990 = PutRecord({{d, "1/1/1990"}});
    const std::string r5 = PutRecord({{d, "1/1/5"}});
    const std::string r2001 = PutRecord({{d, "1/1/2001"}});
    const std::string r25500 = PutRecord({{d, "1/1/25500"}});
    const std::string none = PutRecord({});
    // The record without a date sorts between century 0 and the later ones, in mirrored places for
    // the two directions. The years 5 and 25500 matter because their plain terms would begin with
    // FF in one direction, and FF is the key of a node's parent entry.
    struct Case {
        bool descending;
        Strings order;
    } cases[] = {
        {false, {r5, none, r1990, r2001, r25500}},
        {true, {r25500, r2001, r1990, none, r5}},
    };
    for (const auto& c : cases) {
        SortOn(d, 1, c.descending);
        ASSERT_EQ(BuildSort(), SortBuilt);
        MetaTree cursor(store, events);
        EXPECT_EQ(Forwards(cursor), c.order) << (c.descending ? "descending" : "ascending");
        std::string r;
        int level = 0;
        Strings back;
        for (bool ok = cursor.SortedLast(BrowseSlot, 10, r); ok;
             ok = cursor.SortedPrev(BrowseSlot, 0, level, 10, r)) {
            // Inserting at the front turns the backward walk round, so both directions are held to
            // the same list.
            back.insert(back.begin(), r);
        }
        EXPECT_EQ(back, c.order);
    }
}

// A few thousand records over a text, a number and a date field, drawn from
// small sets of values so that many terms are equal (some values empty, some
// different texts giving the same term).
class LargeSortTree : public DatabaseTest {
  protected:
    struct Sort {
        int field;  // 0..2
        bool descending;
    };

    std::string f[3];
    Strings records;

    void SetUp() override {
        DatabaseTest::SetUp();
        f[0] = AddField(1);
        f[1] = AddField(2);
        f[2] = AddField(3);
        const char* texts[] = {"Smith", "smith", "Brown jones", "", "Zeta alpha", "Brown"};
        const char* numbers[] = {"5", "-4.5", "0", "1,000.50", "", "12", "005"};
        const char* dates[] = {"7/4/85", "07/04/1985", "1/1/5", "12/31/1999", "", "2/29/2000"};
        // The fixed seed and the plain remainders give the same records on every run. Each empty
        // value costs one more draw, so changing the value lists or this loop changes the records
        // that follow.
        std::mt19937 rng(42);
        for (int i = 0; i < 2500; ++i) {
            std::vector<std::pair<std::string, std::string>> values;
            const char* picked[3] = {texts[rng() % 6], numbers[rng() % 7], dates[rng() % 6]};
            for (int j = 0; j < 3; ++j) {
                // An empty value is sometimes stored, sometimes left out.
                if (*picked[j] != 0 || rng() % 2 == 0) values.emplace_back(f[j], picked[j]);
            }
            records.push_back(PutRecord(values));
        }
    }

    void SortBy(const std::vector<Sort>& sorts) {
        // The cases of one test share the store. Without removing the old sort settings first,
        // going from three sort fields to two would leave the third one in force.
        for (const std::string& key : f)
            store.StoreDelete(Db, Key().add(TopFields).add(ItemsKey).append(key).add(4));
        for (std::size_t i = 0; i < sorts.size(); ++i)
            SortOn(f[sorts[i].field], static_cast<int>(i) + 1, sorts[i].descending);
    }

    std::vector<std::string> TermsOf(const std::string& record, const std::vector<Sort>& sorts) {
        std::vector<std::string> terms;
        for (const Sort& s : sorts) {
            // A fresh empty string for each field: a field the record lacks then gives the same
            // term as one stored empty. The type is the field index plus 1, matching the AddField
            // calls in SetUp.
            std::string value;
            store.StoreGet(Db, Key().add(TopRecords).append(record).append(f[s.field]),
                           MaxValueLength, value);
            terms.push_back(SortTerm(s.field + 1, value, s.descending));
        }
        return terms;
    }

    // The tree built one record at a time, each looked up and entered
    // straight in the store, over the first `count` records.
    void ReferenceBuild(const std::vector<Sort>& sorts, std::size_t count) {
        const Key tree = Key().add(TopSortTree);
        store.StorePut(Db, Key(tree).level(), {});
        const std::string root = SerialAfter(std::string("\x01\x00", 2));
        store.StorePut(Db, Key(tree).append(root).level(), {});
        // The serial given out last over the whole tree, not per parent, so nodes are numbered in
        // the order in which records first need them. The build under test has to number them the
        // same way, as the serials appear in the compared lines.
        std::string last = root;
        for (std::size_t r = 0; r < count; ++r) {
            const std::vector<std::string> terms = TermsOf(records[r], sorts);
            std::string node = root;
            // The last term names a leaf, not a node, so it is left out here. With a single sort
            // field the loop does nothing and the leaves lie directly under the root. At least one
            // sort field is needed, since terms.back() is used below.
            for (std::size_t i = 0; i + 1 < terms.size(); ++i) {
                std::string child;
                if (!store.StoreGet(Db, Key(tree).append(node).append(terms[i]), MaxValueLength,
                                    child)) {
                    child = last = SerialAfter(last);
                    store.StorePut(Db, Key(tree).append(node).append(terms[i]), child);
                    store.StorePut(Db, Key(tree).append(child).level(), {});
                    // Serial and term are both components, so joining them keeps them separable:
                    // 01 01 and 02 42 01 become 01 01 02 42 01.
                    store.StorePut(Db, Key(tree).append(child).add(0xFF), node + terms[i]);
                }
                node = child;
            }
            store.StoreMark(Db, Key(tree).append(node).append(terms.back()).append(records[r]));
        }
    }

    // Passes the batch size straight to BuildSortTree, so a test can force many small batches. The
    // records come through a channel of their own on the record level.
    int Build(SortProgress& progress, std::size_t batchBytes) {
        ChannelGuard set(store);
        store.StoreOpenLevel(Db, Key().add(TopRecords), set);
        return BuildSortTree(store, events, Db, set, progress, batchBytes);
    }

    Strings TreeLines() {
        Strings tree;
        for (const auto& line : Walk(store, Db)) {
            if (line.rfind("(08)", 0) == 0) tree.push_back(line);
        }
        return tree;
    }

    // The first `count` records ordered by their terms, then by record key.
    Strings ExpectedOrder(const std::vector<Sort>& sorts, std::size_t count) {
        std::vector<std::pair<std::vector<std::string>, std::string>> rows;
        for (std::size_t r = 0; r < count; ++r) {
            std::vector<std::string> key = TermsOf(records[r], sorts);
            // The record key comes last as a tie-breaker, because records with equal terms lie in
            // one leaf in key order.
            key.push_back(records[r]);
            rows.emplace_back(key, records[r]);
        }
        auto before = [](const auto& x, const auto& y) {
            for (std::size_t i = 0; i < x.first.size(); ++i) {
                // The length byte is skipped, as it would otherwise decide first: Smith, with 6
                // bytes, would come before Brown Jones, with 12.
                const int c = CompareComponents(std::string_view(x.first[i]).substr(1),
                                                std::string_view(y.first[i]).substr(1));
                if (c != 0) return c < 0;
            }
            return false;
        };
        std::sort(rows.begin(), rows.end(), before);
        Strings order;
        for (const auto& row : rows) order.push_back(row.second);
        return order;
    }
};

TEST_F(LargeSortTree, BatchedBuildEqualsTheRecordByRecordTree) {
    struct Case {
        std::vector<Sort> sorts;
        std::size_t batchBytes;
    } cases[] = {
        {{{0, false}, {1, true}, {2, false}}, SortBatchBytes},
        {{{0, false}, {1, true}, {2, false}}, 1000},
        {{{2, true}, {0, false}}, 700},
        {{{1, true}}, 1},
        {{{1, false}, {2, true}, {0, true}}, 5000},
    };
    for (const auto& c : cases) {
        SortBy(c.sorts);
        ReferenceBuild(c.sorts, records.size());
        // The expected lines must be taken before Build, which puts its own tree in the same
        // place.
        const Strings expected = TreeLines();
        FakeProgress progress;
        ASSERT_EQ(Build(progress, c.batchBytes), SortBuilt);
        EXPECT_EQ(TreeLines(), expected) << c.sorts.size() << " fields, batch " << c.batchBytes;
        // One heading, one count for each record and the final blanking. The heading has index 0,
        // so count n is found at index n.
        EXPECT_EQ(progress.shown.size(), records.size() + 2);
        EXPECT_EQ(progress.shown[records.size()], (std::pair<int, std::string>{19, "  2500"}));
        EXPECT_EQ(store.ChannelsInUse(), 0);
    }
}

TEST_F(LargeSortTree, EscLeavesTheTreeOfTheRecordsReadSoFar) {
    const std::vector<Sort> sorts = {{2, false}, {1, true}, {0, false}};
    const std::size_t n = 1234;
    SortBy(sorts);
    ReferenceBuild(sorts, n);
    const Strings expected = TreeLines();
    FakeProgress progress(static_cast<int>(n));
    // The small batch size lets the stop come after many batches. Records already read but still
    // waiting in a batch must be entered too, or the tree would lack some of the 1234.
    ASSERT_EQ(Build(progress, 1000), SortCancelled);
    EXPECT_EQ(progress.polls, static_cast<int>(n));
    EXPECT_EQ(progress.shown.back(), (std::pair<int, std::string>{19, "  1234"}));
    EXPECT_EQ(TreeLines(), expected);

    // The cursor walks the partial tree both ways.
    const Strings order = ExpectedOrder(sorts, n);
    MetaTree cursor(store, events);
    std::string r;
    int level = 0;
    Strings forward, backward;
    for (bool ok = cursor.SortedFirst(Db, BrowseSlot, 10, r); ok;
         ok = cursor.SortedNext(BrowseSlot, 0, level, 10, r)) {
        forward.push_back(r);
    }
    for (bool ok = cursor.SortedLast(BrowseSlot, 10, r); ok;
         ok = cursor.SortedPrev(BrowseSlot, 0, level, 10, r)) {
        backward.insert(backward.begin(), r);
    }
    // An open slot holds channels, so it must be closed before they are counted.
    cursor.SortedClose(BrowseSlot);
    EXPECT_EQ(forward, order);
    EXPECT_EQ(backward, order);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

}  // namespace
}  // namespace vellumar::testing
