#include "store/sorted_cursor.h"

#include <gtest/gtest.h>

#include "store/db_test_support.h"

namespace vellumar::testing {
namespace {

using Strings = std::vector<std::string>;
struct Step {
    std::string record;
    int breakLevel;
};

// Six records over three text fields, in key order r1..r6:
//   r1 x q m, r2 w p n, r3 x p m, r4 x q m, r5 w p m, r6 x r z.
class SortedCursor : public DatabaseTest {
  protected:
    std::string f[3];
    std::string r[7];
    MetaTree cursor{store, events};

    void SetUp() override {
        DatabaseTest::SetUp();
        for (auto& k : f) k = AddField(1);
        const char* rows[6][3] = {{"x", "q", "m"}, {"w", "p", "n"}, {"x", "p", "m"},
                                  {"x", "q", "m"}, {"w", "p", "m"}, {"x", "r", "z"}};
        for (int i = 0; i < 6; ++i) {
            r[i + 1] = PutRecord({{f[0], rows[i][0]}, {f[1], rows[i][1]}, {f[2], rows[i][2]}});
        }
    }
    void TearDown() override {
        for (int s = 0; s < CursorSlots; ++s) cursor.SortedClose(s);
        EXPECT_EQ(store.ChannelsInUse(), 0);
        DatabaseTest::TearDown();
    }
    void SortBy(int d) {
        for (int s = 0; s < CursorSlots; ++s) cursor.SortedClose(s);
        for (int i = 0; i < d; ++i) SortOn(f[i], i + 1);
        ASSERT_EQ(BuildSort(), SortBuilt);
    }
    // Steps with the limit until the cursor stops; the steps taken.
    std::vector<Step> Run(bool forward, int limit, int slot = BrowseSlot) {
        std::vector<Step> steps;
        std::string key;
        int level = -1;
        while (forward ? cursor.SortedNext(slot, limit, level, 10, key)
                       : cursor.SortedPrev(slot, limit, level, 10, key)) {
            steps.push_back({key, level});
        }
        steps.push_back({"end", level});
        return steps;
    }
    std::string First() {
        std::string key;
        EXPECT_TRUE(cursor.SortedFirst(Db, BrowseSlot, 10, key));
        return key;
    }
    std::string Last() {
        std::string key;
        EXPECT_TRUE(cursor.SortedLast(BrowseSlot, 10, key));
        return key;
    }
    Strings TreeLines() {
        Strings tree;
        for (const auto& line : Walk(store, Db)) {
            if (line.rfind("(08)", 0) == 0) tree.push_back(line);
        }
        return tree;
    }
};

bool operator==(const Step& a, const Step& b) {
    return a.record == b.record && a.breakLevel == b.breakLevel;
}
void PrintTo(const Step& s, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(s.record) << ", " << s.breakLevel << "}";
}

TEST_F(SortedCursor, WalksBothWaysWithBreakLevelsForOneTwoAndThreeFields) {
    struct Case {
        int d;
        std::vector<int> order;       // record numbers in sort order
        std::vector<int> forward;     // break level of each step forwards
        int endForward, endBackward;  // break level after the failing step (-1: untouched)
        std::vector<int> backward;    // break level of each step backwards from the end
    } cases[] = {
        // One sort field: the ends leave the break level as it was.
        {1, {2, 5, 1, 3, 4, 6}, {2, 1, 2, 2, 2}, 2, 2, {2, 2, 2, 1, 2}},
        // Two and three: the end of the tree gives break level 1.
        {2, {2, 5, 3, 1, 4, 6}, {3, 1, 2, 3, 2}, 1, 1, {2, 3, 2, 1, 3}},
        {3, {5, 2, 3, 1, 4, 6}, {3, 1, 2, 4, 2}, 1, 1, {2, 4, 2, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        SortBy(c.d);
        EXPECT_EQ(First(), r[c.order[0]]);
        EXPECT_EQ(cursor.SortedDepth(BrowseSlot), c.d);
        std::vector<Step> want;
        for (std::size_t i = 1; i < c.order.size(); ++i)
            want.push_back({r[c.order[i]], c.forward[i - 1]});
        want.push_back({"end", c.endForward});
        EXPECT_EQ(Run(true, 0), want);

        // The slot stayed on the last record: backwards from there.
        want.clear();
        for (std::size_t i = c.order.size() - 1; i-- > 0;) {
            want.push_back({r[c.order[i]], c.backward[c.order.size() - 2 - i]});
        }
        want.push_back({"end", c.endBackward});
        EXPECT_EQ(Run(false, 0), want);
        EXPECT_EQ(Last(), r[c.order.back()]);
    }
}

TEST_F(SortedCursor, ALimitKeepsTheStepInsideItsGroup) {
    SortBy(3);
    // From w p m: limit 1 stays within w.
    EXPECT_EQ(First(), r[5]);
    EXPECT_EQ(Run(true, 1), (std::vector<Step>{{r[2], 3}, {"end", 3}}));
    // The cursor did not leave the group: the next unlimited step goes on from r2.
    EXPECT_EQ(Run(true, 0).front(), (Step{r[3], 1}));
    // From x p m (alone in its group of level 2) limit 2 fails at once.
    First();
    Run(true, 1);
    std::string key;
    int level = 9;
    ASSERT_TRUE(cursor.SortedNext(BrowseSlot, 0, level, 10, key));
    ASSERT_EQ(key, r[3]);
    EXPECT_FALSE(cursor.SortedNext(BrowseSlot, 2, level, 10, key));
    EXPECT_EQ(level, 1);
    // Limit 1 from x p m runs through the rest of x.
    EXPECT_EQ(Run(true, 1), (std::vector<Step>{{r[1], 2}, {r[4], 4}, {r[6], 2}, {"end", 2}}));
    // Limit 3 from the end: only the same leaf.
    EXPECT_EQ(Run(false, 3), (std::vector<Step>{{"end", -1}}));
    Last();
    EXPECT_EQ(Run(false, 2), (std::vector<Step>{{"end", -1}}));
    // Backwards inside x with limit 1, then the step out of it is refused.
    EXPECT_EQ(Run(false, 1), (std::vector<Step>{{r[4], 2}, {r[1], 4}, {r[3], 2}, {"end", 2}}));
    EXPECT_EQ(Run(false, 0).front(), (Step{r[2], 1}));
}

TEST_F(SortedCursor, CopyIsIndependentAndGroupFirstFindsEachLevelsFirstRecord) {
    SortBy(3);
    First();
    std::string key;
    int level = 0;
    for (int i = 0; i < 4; ++i) cursor.SortedNext(BrowseSlot, 0, level, 10, key);
    ASSERT_EQ(key, r[4]);  // x q m, second in its leaf

    cursor.SortedCopy(BrowseSlot, LookAheadSlot);
    EXPECT_EQ(Run(true, 0, LookAheadSlot).front(), (Step{r[6], 2}));
    ASSERT_TRUE(cursor.SortedPrev(BrowseSlot, 0, level, 10, key));
    EXPECT_EQ(key, r[1]);
    ASSERT_TRUE(cursor.SortedNext(BrowseSlot, 0, level, 10, key));

    struct Case {
        int k;
        int first;
        bool nodeGroup;
    } cases[] = {{3, 1, false}, {2, 1, true}, {1, 3, true}};
    std::string values[4];
    for (const auto& c : cases) {
        std::string group, first;
        ASSERT_TRUE(cursor.SortedGroupFirst(BrowseSlot, LookAheadSlot, c.k, group, first)) << c.k;
        EXPECT_EQ(first, r[c.first]) << c.k;
        ASSERT_GE(group.size(), 4u);
        if (c.nodeGroup) {
            EXPECT_EQ(group.substr(group.size() - 2), Comp({0xFE})) << c.k;
        }
        values[c.k] = group;
    }
    EXPECT_EQ(values[3].substr(values[3].size() - 3), MakeComponent("M\x01"));
    EXPECT_NE(values[1], values[2]);
    // The from-slot is still on r4.
    EXPECT_EQ(Run(true, 0).front(), (Step{r[6], 2}));
}

TEST_F(SortedCursor, RemovingRecordsRemovesEmptiedLeavesAndNodesButNotTheRoot) {
    SortBy(3);
    const Strings full = TreeLines();
    // r6 is alone in its leaf and in the node of (x, r): both go.
    First();
    EXPECT_EQ(Last(), r[6]);
    cursor.SortedRemoveCurrent(BrowseSlot, r[6]);
    std::string key;
    int level = 0;
    EXPECT_FALSE(cursor.SortedNext(BrowseSlot, 0, level, 10, key));  // it moved back to r4
    EXPECT_EQ(Run(false, 0).front().record, r[1]);
    const Strings afterR6 = TreeLines();
    // Gone: the leaf with its mark, the node with its parent entry, the entry leading to it.
    EXPECT_EQ(afterR6.size(), full.size() - 5);
    for (const auto& line : afterR6) EXPECT_EQ(line.find("(5A 01)"), std::string::npos) << line;

    // r4 shares its leaf with r1: only its mark goes.
    First();
    for (int i = 0; i < 4; ++i) cursor.SortedNext(BrowseSlot, 0, level, 10, key);
    ASSERT_EQ(key, r[4]);
    cursor.SortedRemoveCurrent(BrowseSlot, r[4]);
    EXPECT_EQ(TreeLines().size(), afterR6.size() - 1);

    // Removing the rest in sort order empties the tree down to the root.
    EXPECT_EQ(First(), r[5]);
    for (int i : {5, 2, 3, 1}) {
        cursor.SortedRemoveCurrent(BrowseSlot, r[i]);
    }
    EXPECT_FALSE(cursor.SortedOpen(BrowseSlot));
    EXPECT_EQ(TreeLines(), (Strings{"(08)/", "(08)(01)/"}));
    EXPECT_FALSE(cursor.SortedFirst(Db, BrowseSlot, 10, key));
}

TEST_F(SortedCursor, RemovalMovesTheSlotToTheNextRecord) {
    SortBy(2);
    EXPECT_EQ(First(), r[2]);
    cursor.SortedRemoveCurrent(BrowseSlot, r[2]);
    std::string key;
    int level = 0;
    EXPECT_FALSE(cursor.SortedPrev(BrowseSlot, 0, level, 10, key));  // now on r5, the first
    EXPECT_EQ(Run(true, 0).front(), (Step{r[3], 1}));
}

TEST_F(SortedCursor, MissingTreeOrMissingChildNode) {
    std::string key;
    EXPECT_FALSE(cursor.SortedFirst(Db, BrowseSlot, 10, key));
    SortBy(2);
    // Take away the node of w: the root's entry names a node that is gone.
    store.StoreDelete(Db, Key().add(TopSortTree).add(3));
    EXPECT_FALSE(cursor.SortedFirst(Db, BrowseSlot, 10, key));
    EXPECT_EQ(events.fileErrors, 1);
    EXPECT_FALSE(cursor.SortedOpen(BrowseSlot));
}

TEST_F(SortedCursor, ARecordKeyBeyondTheCallersCapacityIsAnInternalError) {
    SortBy(1);
    std::string key;
    EXPECT_THROW(cursor.SortedFirst(Db, BrowseSlot, 1, key), Abort);
    EXPECT_EQ(events.internalErrors, 1);
}

}  // namespace
}  // namespace vellumar::testing
