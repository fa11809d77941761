#include "store/sort_tree.h"

#include <gtest/gtest.h>

#include "store/db_test_support.h"
#include "store/metatree.h"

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
    for (const auto& c : cases) {
        EXPECT_EQ(SortTerm(c.type, c.value, c.descending), MakeComponent(c.term))
            << c.value << (c.descending ? " descending" : "");
    }
    // Many words: terms are taken while shorter than 60 bytes, then cut to 60.
    const std::string many = "alpha beta gamma delta epsilon zeta theta kappa lambda omicron pi";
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
    std::string a, b;
    void SetUp() override {
        DatabaseTest::SetUp();
        a = AddField(1);
        b = AddField(2);
    }
};

TEST_F(SortTree, WithoutSortFieldsNothingIsBuilt) {
    PutRecord({{a, "x"}});
    EXPECT_EQ(BuildSort(), SortNoFields);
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
    const std::vector<std::pair<int, std::string>> shown = {
        {0, "Now sorting record "}, {19, "     1"}, {19, "     2"}, {19, "     3"}, {19, "     4"},
        {0, std::string(26, ' ')}};
    EXPECT_EQ(progress.shown, shown);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(SortTree, EscStopsTheBuildAndKeepsThePartialTree) {
    SortOn(a, 1);
    for (const char* v : {"d", "c", "b", "a"}) PutRecord({{a, v}});
    FakeProgress progress(2);
    EXPECT_EQ(BuildSort(progress), SortCancelled);
    EXPECT_EQ(progress.polls, 2);
    EXPECT_EQ(progress.shown.back(), (std::pair<int, std::string>{19, "     2"}));
    MetaTree cursor(store, events);
    std::string r;
    Strings order;
    int level = 0;
    for (bool ok = cursor.SortedFirst(Db, BrowseSlot, 10, r); ok;
         ok = cursor.SortedNext(BrowseSlot, 0, level, 10, r)) {
        order.push_back(r);
    }
    EXPECT_EQ(order, (Strings{Comp({2}), Comp({1})}));
}

TEST_F(SortTree, DatesOutsideTheUsualCenturiesStayInTheWalkInDateOrder) {
    const std::string d = AddField(3);
    const std::string r1990 = PutRecord({{d, "1/1/1990"}});
    const std::string r5 = PutRecord({{d, "1/1/5"}});
    const std::string r2001 = PutRecord({{d, "1/1/2001"}});
    const std::string r25500 = PutRecord({{d, "1/1/25500"}});
    const std::string none = PutRecord({});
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
        std::string r;
        Strings order;
        int level = 0;
        for (bool ok = cursor.SortedFirst(Db, BrowseSlot, 10, r); ok;
             ok = cursor.SortedNext(BrowseSlot, 0, level, 10, r)) {
            order.push_back(r);
        }
        EXPECT_EQ(order, c.order) << (c.descending ? "descending" : "ascending");
        Strings back;
        for (bool ok = cursor.SortedLast(BrowseSlot, 10, r); ok;
             ok = cursor.SortedPrev(BrowseSlot, 0, level, 10, r)) {
            back.insert(back.begin(), r);
        }
        EXPECT_EQ(back, c.order);
    }
}

}  // namespace
}  // namespace vellumar::testing
