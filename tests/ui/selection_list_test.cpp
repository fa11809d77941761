/*
 * Drives a scrolling list in a five-row window with scripted keys and checks the drawn cells, the
 * page of items, the highlighted row and the page indicator. The list gets its items one step at a
 * time from a provider: one works on sorted names that can change during a run, the other computes
 * numbered items and counts the calls. Keys are pushed before RunList, which returns the key that
 * ended it, or 0 if it read none. The window and page outlive a run, and the modes Again and
 * Continue start from what an earlier run left there.
 */
#include "ui/selection_list.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace vellumar::test {
namespace {

// A sorted list of names; an item is the name itself, so that the list can
// be changed behind a running list's back. "" is before the first item,
// "\x7F" after the last.
class NameProvider : public ItemProvider {
  public:
    explicit NameProvider(std::vector<std::string> names) : names(std::move(names)) {
        // The searches in Provide need sorted names. The parameter hides the member and has been
        // moved from by now, so this-> is required here.
        std::sort(this->names.begin(), this->names.end());
    }
    std::vector<std::string> names;
    int calls = 0;

    void Remove(const std::string& name) { std::erase(names, name); }

    // item is the position, going in and coming out. text is the line to show, except for Jump,
    // where it brings in the letter. A step past either end sets item to the value for that end
    // and returns false.
    bool Provide(ListOp op, std::string& item, std::string& text) override {
        ++calls;
        const std::string end = "\x7F";
        switch (op) {
            case ListOp::BeforeFirst:
                item.clear();
                return false;
            case ListOp::AfterLast:
                item = end;
                return false;
            case ListOp::Previous: {
                if (item.empty()) return false;
                // Searching by value lets a removed item still serve as a position. With date
                // gone, lower_bound for date lands on elder, and the name before that is cherry.
                auto pos =
                    item == end ? names.end() : std::lower_bound(names.begin(), names.end(), item);
                if (pos == names.begin()) {
                    item.clear();
                    return false;
                }
                item = text = *(pos - 1);
                return true;
            }
            case ListOp::Next: {
                if (item == end) return false;
                // upper_bound skips the item itself if it is present; if date has been removed, it
                // lands on elder, the next name.
                auto pos = item.empty() ? names.begin()
                                        : std::upper_bound(names.begin(), names.end(), item);
                if (pos == names.end()) {
                    item = end;
                    return false;
                }
                item = text = *pos;
                return true;
            }
            case ListOp::Exists:
                text = item;
                return std::binary_search(names.begin(), names.end(), item);
            case ListOp::Jump: {
                auto at = std::lower_bound(names.begin(), names.end(), item);
                const std::size_t start = at - names.begin();
                // Starting one past the current item and wrapping makes a repeated letter cycle,
                // with the current item tried last: b goes from apple to banana, then to
                // blueberry. With no names the loop does not run, so the modulo never sees zero.
                for (std::size_t i = 1; i <= names.size(); ++i) {
                    const std::string& n = names[(start + i) % names.size()];
                    // Only the name is converted, so text must hold a capital letter.
                    if (std::toupper(static_cast<unsigned char>(n[0])) == text[0]) {
                        item = n;
                        break;
                    }
                }
                // The result is true even when no name matches; item is then unchanged, so the
                // position stays where it was.
                return true;
            }
        }
        return false;
    }
};

// count items made up on the fly: item "000042" shows "Item 42". Nothing is
// stored, so the number of calls tells how much of the list a key touched.
class CountingProvider : public ItemProvider {
  public:
    explicit CountingProvider(int count) : count_(count) {}
    int calls = 0;

    static std::string ItemOf(int n) {
        char buf[16];
        // Six digits are enough for 100001, the position after the last of 100000 items.
        std::snprintf(buf, sizeof buf, "%06d", n);
        return buf;
    }
    bool Provide(ListOp op, std::string& item, std::string& text) override {
        ++calls;
        // An empty item counts as 0, the position before the first. std::stoi reads decimal by
        // default, so the leading zeros do no harm and "000042" gives 42.
        int n = item.empty() ? 0 : std::stoi(item);
        switch (op) {
            case ListOp::BeforeFirst:
                n = 0;
                break;
            case ListOp::AfterLast:
                n = count_ + 1;
                break;
            case ListOp::Previous:
                --n;
                break;
            case ListOp::Next:
                ++n;
                break;
            case ListOp::Exists:
            case ListOp::Jump:
                break;
        }
        const bool in = n >= 1 && n <= count_;
        // Clamping to 0 or count_ + 1 keeps repeated steps past an end from drifting, so one step
        // back finds the first or last item again.
        if (!in && op == ListOp::Previous) n = 0;
        if (!in && op == ListOp::Next) n = count_ + 1;
        item = ItemOf(n);
        if (in) text = "Item " + std::to_string(n);
        return in;
    }

  private:
    int count_;
};

// The names are already in order, so cutting the vector to five leaves apple to cherry, exactly
// one window.
std::vector<std::string> Fruit() {
    return {"apple", "apricot", "banana", "blueberry", "cherry", "date",
            "elder", "fig",     "grape",  "kiwi",      "lemon",  "mango"};
}

class NavListTest : public UiTest {
  protected:
    SelectionList list{screen, keys};
    // Rows 5 to 9 and columns 10 to 30, which makes five rows of 21 cells.
    ListWindow window{5, 9, 10, 30, 4, 5};
    ListPage page;

    // What a row of the window shows: marker, blank, text cut or padded to 19.
    static std::string Row(char marker, std::string text) {
        text.resize(19, ' ');
        return std::string(1, marker) + " " + text;
    }
    std::string RowBytes(int row) const { return Bytes(row, 10, 21); }
    std::string Indicator() const { return Bytes(0, 72, 7); }

    // The page's first item and the highlighted row at every key read.
    std::vector<std::string> firstItems;
    std::vector<int> currents;
    std::vector<std::string> indicators;
    // The hook runs before the key is taken: entry 0 shows the list as first drawn, entry 1 the
    // effect of the first key, and so on. A second call replaces the hook but does not empty the
    // vectors.
    void Record() {
        console.onRead = [this] {
            firstItems.push_back(page.empty() ? "" : page[0]);
            currents.push_back(window.current);
            indicators.push_back(Indicator());
        };
    }
};

TEST_F(NavListTest, ShortListDrawsExactRowsAndStopsOnTheLastItem) {
    NameProvider items({"cherry", "apple", "banana"});
    // These seven cells lie under the page indicator. The list must blank them while it runs and
    // put the letters back when it returns.
    screen.PutText(6, 0, 72, "ABCDEFG");
    Record();
    console.pushKeys("{Down}{Down}{Down}{PgDn}{Ctrl+End}{Enter}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Enter);

    // Three items fill rows 5 to 7. The third Down, PgDn and Ctrl+End all leave the highlight on
    // row 7, as there is nothing below it.
    EXPECT_EQ(currents, (std::vector<int>{5, 6, 7, 7, 7, 7}));
    for (const std::string& ind : indicators) EXPECT_EQ(ind, "       ");
    EXPECT_EQ(window.current, 7);
    EXPECT_EQ(window.lastFilled, 7);
    EXPECT_EQ(page[2], "cherry");
    EXPECT_FALSE(list.MoreAbove);
    EXPECT_FALSE(list.MoreBelow);

    EXPECT_EQ(RowBytes(5), Row('_', "apple"));
    EXPECT_EQ(RowBytes(6), Row('_', "banana"));
    EXPECT_EQ(RowBytes(7), Row('\xFE', "cherry"));
    EXPECT_EQ(RowBytes(8), Row(' ', ""));
    EXPECT_EQ(RowBytes(9), Row(' ', ""));
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Attrs(row, 10, 21), Fill(21, row == 7 ? 11 : 3));
    // Nothing outside the window is touched.
    EXPECT_EQ(Attrs(5, 9, 1), Fill(1, 7));
    EXPECT_EQ(Attrs(5, 31, 1), Fill(1, 7));
    EXPECT_EQ(console.cursorRow(), 7);
    EXPECT_EQ(console.cursorCol(), 10);
    // The cells under the page indicator are back.
    EXPECT_EQ(Indicator(), "ABCDEFG");
}

TEST_F(NavListTest, PageIndicatorFollowsWhatLiesOutsideTheWindow) {
    struct Case {
        int items;
        std::string keys;
        // The arrow bytes are 0x19 for more below, 0x18 for more above and 0x12 for both. Five
        // Downs give both: four reach row 9 and the fifth scrolls apple out at the top.
        std::string indicator;
    } cases[] = {
        {5, "", "       "},  // exactly one window: the extra look finds nothing
        {12, "", "  Pg \x19 "},
        {12, "{Ctrl+End}", "  Pg \x18 "},
        {12, "{Down}{Down}{Down}{Down}{Down}", "  Pg \x12 "},
        {12, "{PgDn}", "  Pg \x12 "},
        {12, "{PgDn}{PgUp}", "  Pg \x19 "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = Fruit();
        names.resize(static_cast<std::size_t>(c.items));
        NameProvider items(names);
        indicators.clear();
        Record();
        console.pushKeys(c.keys + "{F3}");
        EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::F3);
        // The last entry was taken when F3 was about to be read, after the other keys of the case
        // had taken effect.
        EXPECT_EQ(indicators.back(), c.indicator) << c.keys;
    }
}

TEST_F(NavListTest, DownOnTheBottomRowScrollsOneLine) {
    NameProvider items(Fruit());
    // Four Downs go from row 5 to row 9. The fifth moves the page by one item and leaves the
    // highlight on row 9.
    console.pushKeys("{Down}{Down}{Down}{Down}{Down}{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Esc);
    EXPECT_EQ(page, (ListPage{"apricot", "banana", "blueberry", "cherry", "date"}));
    EXPECT_EQ(window.current, 9);
    EXPECT_TRUE(list.MoreAbove);
    EXPECT_TRUE(list.MoreBelow);
    EXPECT_EQ(RowBytes(5), Row('_', "apricot"));
    EXPECT_EQ(RowBytes(8), Row('_', "cherry"));
    EXPECT_EQ(RowBytes(9), Row('\xFE', "date"));
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Attrs(row, 10, 21), Fill(21, row == 9 ? 11 : 3));
}

TEST_F(NavListTest, UpOnTheTopRowScrollsBackAndMovesTheHighlight) {
    NameProvider items(Fruit());
    // PgDn puts date on top, Down and Up return to row 5, and the second Up has to scroll, which
    // brings in cherry.
    console.pushKeys("{PgDn}{Down}{Up}{Up}{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Esc);
    EXPECT_EQ(page, (ListPage{"cherry", "date", "elder", "fig", "grape"}));
    EXPECT_EQ(window.current, 5);
    EXPECT_TRUE(list.MoreAbove);
    EXPECT_TRUE(list.MoreBelow);
    EXPECT_EQ(RowBytes(5), Row('\xFE', "cherry"));
    // The row that was highlighted before the scroll moved down and is plain again.
    EXPECT_EQ(RowBytes(6), Row('_', "date"));
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(Attrs(row, 10, 21), Fill(21, row == 5 ? 11 : 3));
}

TEST_F(NavListTest, PagingAHundredThousandItemsTouchesOnlyAPageAtATime) {
    CountingProvider items(100000);
    std::vector<int> callsAtRead;
    console.onRead = [&] {
        // The count is taken at each key read, so the difference between two neighbours is the
        // cost of the key between them.
        callsAtRead.push_back(items.calls);
        firstItems.push_back(page[0]);
        currents.push_back(window.current);
    };
    console.pushKeys("{PgDn}{PgDn}{PgDn}{PgUp}{Ctrl+End}{Up}{Ctrl+Home}{End}{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Esc);

    // Pages move by five items. Ctrl+End starts at 100000 - 5 + 1 = 99996, so the last page is
    // full.
    EXPECT_EQ(firstItems,
              (std::vector<std::string>{"000001", "000006", "000011", "000016", "000011", "099996",
                                        "099996", "000001", "000001"}));
    EXPECT_EQ(currents, (std::vector<int>{5, 5, 5, 5, 5, 9, 8, 5, 9}));
    // No key costs more than a window's worth of calls and a few more.
    for (std::size_t i = 1; i < callsAtRead.size(); ++i)
        EXPECT_LE(callsAtRead[i] - callsAtRead[i - 1], 2 * window.Rows() + 4) << i;
    // Walking the whole list to reach its end would take about 100000 calls, so Ctrl+End must
    // start from the end itself.
    EXPECT_LT(items.calls, 100);
}

TEST_F(NavListTest, LettersJumpOnThePageOrBringTheItemToTheTop) {
    NameProvider items(Fruit());
    Record();
    console.pushKeys("bBxk{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Esc);
    // b finds banana on row 7 and B finds blueberry on row 8. x matches nothing and moves nothing.
    // k finds kiwi outside the page, so kiwi goes to the top row.
    EXPECT_EQ(currents, (std::vector<int>{5, 7, 8, 8, 5}));
    EXPECT_EQ(firstItems.back(), "kiwi");
    EXPECT_EQ(page, (ListPage{"kiwi", "lemon", "mango", "", ""}));
    EXPECT_EQ(window.lastFilled, 7);
    EXPECT_TRUE(list.MoreAbove);
    EXPECT_FALSE(list.MoreBelow);
    EXPECT_EQ(RowBytes(8), Row(' ', ""));
}

TEST_F(NavListTest, AgainKeepsThePlaceOrMovesToANeighbourOfARemovedItem) {
    struct Case {
        std::vector<std::string> names;
        std::string keys;  // to reach the page
        std::vector<std::string> removed;
        // If the old top item is gone, the next one takes its place: elder for date. In the last
        // case nothing follows the removed b, so the list falls back to a, the item before it.
        std::string first;  // first row afterwards
        bool moreAbove;
    } cases[] = {
        {Fruit(), "{PgDn}", {}, "date", true},
        {Fruit(), "{PgDn}", {"date"}, "elder", true},
        {{"a", "b", "c", "d", "e", "f"}, "{Ctrl+End}", {"b", "c", "d", "e", "f"}, "a", false},
    };
    for (const Case& c : cases) {
        NameProvider items(c.names);
        console.pushKeys(c.keys + "{Esc}");
        list.RunList(ListMode::First, window, page, items);
        for (const std::string& r : c.removed) items.Remove(r);
        console.pushKeys("{Esc}");
        // Again needs the earlier run with First, because the page that run left tells where to
        // resume.
        EXPECT_EQ(list.RunList(ListMode::Again, window, page, items), key::Esc);
        EXPECT_EQ(page[0], c.first);
        EXPECT_EQ(list.MoreAbove, c.moreAbove) << c.first;
    }
}

TEST_F(NavListTest, LastEmptyShowsTheTailAndReadsNoKey) {
    NameProvider items(Fruit());
    // No keys are pushed, and the result 0 stands for no key. Four items fill rows 5 to 8, and the
    // highlighted row 9 stays blank.
    EXPECT_EQ(list.RunList(ListMode::LastEmpty, window, page, items), 0);
    EXPECT_EQ(page, (ListPage{"grape", "kiwi", "lemon", "mango", ""}));
    EXPECT_EQ(window.current, 9);
    EXPECT_TRUE(list.MoreAbove);
    EXPECT_FALSE(list.MoreBelow);
    EXPECT_EQ(RowBytes(8), Row('_', "mango"));
    EXPECT_EQ(RowBytes(9), Row('\xFE', ""));
    EXPECT_EQ(Attrs(9, 10, 21), Fill(21, 11));

    // A list shorter than the window: the row right after its last item.
    NameProvider two({"x", "y"});
    EXPECT_EQ(list.RunList(ListMode::LastEmpty, window, page, two), 0);
    EXPECT_EQ(window.current, 7);
    EXPECT_FALSE(list.MoreAbove);
    EXPECT_EQ(RowBytes(7), Row('\xFE', ""));
}

TEST_F(NavListTest, AnEmptyListBeepsOnEnterAndEndsOnOtherKeys) {
    NameProvider none({});
    console.pushKeys("{Enter}{F10}a{Down}{End}{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, none), key::Esc);
    // Enter and F10 beep because there is no item to choose. The letter, Down and End are ignored
    // silently, and Esc ends the run.
    EXPECT_EQ(console.toneCount(), 6);  // two beeps of three tones
    EXPECT_EQ(window.current, 5);
    // One less than the first row 5, which means that no row holds an item. No row is highlighted
    // either.
    EXPECT_EQ(window.lastFilled, 4);
    for (int row = 5; row <= 9; ++row) {
        EXPECT_EQ(RowBytes(row), Row(' ', ""));
        EXPECT_EQ(Attrs(row, 10, 21), Fill(21, 3));
    }
}

TEST_F(NavListTest, ContinueGoesOnWithoutAskingTheProvider) {
    NameProvider items(Fruit());
    console.pushKeys("{Down}{F3}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::F3);
    const int calls = items.calls;
    console.pushKeys("{Down}{Enter}");
    EXPECT_EQ(list.RunList(ListMode::Continue, window, page, items), key::Enter);
    // An equal count shows that the page is taken as it stands, without even a look for items
    // outside the window.
    EXPECT_EQ(items.calls, calls);
    EXPECT_EQ(window.current, 7);
    EXPECT_EQ(RowBytes(6), Row('_', "apricot"));
    EXPECT_EQ(RowBytes(7), Row('\xFE', "banana"));
}

TEST_F(NavListTest, AnItemThatVanishesWhileScrollingIsReported) {
    NameProvider items(Fruit());
    std::vector<bool> reports;
    list.checkFile = [&](bool ok) { reports.push_back(ok); };
    console.pushKeys("{End}");
    // The items below the window disappear behind the list's back.
    console.onRead = [&] {
        // The hook runs before the key is taken, so two keys left means that End is done and Down
        // comes next. The page still holds the five remaining names, but the list believes there
        // is more below.
        if (console.keysLeft() == 2) items.names.resize(5);
    };
    console.pushKeys("{Down}{Esc}");
    EXPECT_EQ(list.RunList(ListMode::First, window, page, items), key::Esc);
    // Down on row 9 asks for a sixth item and gets none. That is reported once as false, MoreBelow
    // is corrected, and page and highlight stay as they were.
    EXPECT_EQ(reports, (std::vector<bool>{false}));
    EXPECT_EQ(page, (ListPage{"apple", "apricot", "banana", "blueberry", "cherry"}));
    EXPECT_FALSE(list.MoreBelow);
    EXPECT_EQ(RowBytes(9), Row('\xFE', "cherry"));
}

}  // namespace
}  // namespace vellumar::test
