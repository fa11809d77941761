// Cursor, window and record navigation.
#include "browse_fixture.h"
#include "store/sort_tree.h"

namespace vellumar::browsetest {
namespace {

using NavigationTest = BrowseFixture;

// A screen position counted from 0: row is the layout line plus 1, and column is the layout column
// minus 1 while the window is at the far left.
struct CursorAt {
    int row;
    int col;
};

// A frame is kept at each key read, including the read that finds the script at its end, so four
// keys give five positions. The size is asserted before frames is indexed; a failed ASSERT leaves
// this helper but not the test that called it.
void ExpectCursors(const std::vector<FrameConsole::Frame>& frames,
                   std::initializer_list<CursorAt> expected) {
    ASSERT_EQ(frames.size(), expected.size());
    int i = 0;
    for (const CursorAt& at : expected) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].cursorRow, at.row);
        EXPECT_EQ(frames[i].cursorCol, at.col);
        ++i;
    }
}

TEST_F(NavigationTest, TabStopsAtTheLastField) {
    const FieldKey a = AddField("A", TextField);
    AddField("B", TextField);
    StandardLayout();
    AddRecord({{a, "x"}});
    // The second Tab stays on row 4 and the second ShiftTab on row 3: neither wraps round.
    Run("{Tab}{Tab}{ShiftTab}{ShiftTab}");
    ExpectCursors(console.frames, {{3, 20}, {4, 20}, {4, 20}, {3, 20}, {3, 20}});
}

TEST_F(NavigationTest, EnterOnTheLastLineBeeps) {
    const FieldKey a = AddField("A", TextField);
    AddField("B", TextField);
    StandardLayout();
    AddRecord({{a, "x"}});
    Run("{Enter}{Enter}");
    ExpectCursors(console.frames, {{3, 20}, {4, 20}, {4, 20}});
    EXPECT_EQ(console.toneCount(), 3);  // one warning sound
    const std::string message = "This is the last line.";
    EXPECT_EQ(Message(Last(), message.size()), message);
    EXPECT_EQ(Attrs(Last(), 23, 4, static_cast<int>(message.size())),
              Fill(static_cast<int>(message.size()), 14));
}

// Ctrl+Right goes to column 80, the last one in the window. Right then needs column 81, so the
// window moves to columns 21 to 100 and the cursor lands at 81 - 20 - 1 = 60 on the screen.
TEST_F(NavigationTest, ColumnEightyOneShiftsTheWindowByTwenty) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    PutItem(2, 85, LayoutItem::Text("Far"));
    AddRecord({{name, "Ann"}});
    Run("{Ctrl+Right}{Right}");
    ExpectCursors(console.frames, {{3, 20}, {3, 79}, {3, 60}});
    const Grid& g = Last();
    EXPECT_EQ(browse->WindowLeftColumn, 20);
    EXPECT_EQ(Bytes(g, 3, 0, 4), "Ann ");  // layout column 21 at screen column 0
    EXPECT_EQ(Bytes(g, 3, 64, 3), "Far");  // layout column 85
    EXPECT_EQ(Attrs(g, 3, 64, 3), Fill(3, 3));
    // The 13 cells from 67 to 79 complete the row, so leftovers of the old window would be found
    // here.
    EXPECT_EQ(Bytes(g, 3, 67, 13), std::string(13, ' '));
}

TEST_F(NavigationTest, OneRowScrollDrawsOnlyTheNewRow) {
    std::vector<FieldKey> keys;
    for (int i = 1; i <= 25; ++i) keys.push_back(AddField("F" + std::to_string(i), TextField));
    StandardLayout();
    std::vector<std::pair<FieldKey, std::string>> values;
    for (int i = 0; i < 25; ++i) values.push_back({keys[i], "v" + std::to_string(i + 1)});
    AddRecord(values);

    // Before the twentieth Down (which passes the window's last row) a mark is
    // put on the screen that only a full redraw would wipe.
    console.onRead = [this](int read) {
        if (read == 19) console.put(10, 79, 'X', 0x4F);
    };
    std::string script;
    for (int i = 0; i < 20; ++i) script += "{Down}";
    Run(script);
    ASSERT_EQ(console.frames.size(), 21u);
    const Grid& before = console.frames[19].cells;
    const Grid& after = console.frames[20].cells;
    EXPECT_EQ(console.frames[19].cursorRow, 22);
    EXPECT_EQ(console.frames[20].cursorRow, 22);
    EXPECT_EQ(browse->WindowTopRow, 1);
    // The mark moved up with the scroll.
    EXPECT_EQ(after[9][79].ch, 'X');
    EXPECT_EQ(after[9][79].attr, 0x4F);
    // Row 22 is the new layout line 22 (field 21).
    EXPECT_EQ(Bytes(after, 22, 0, 4), "F21 ");
    EXPECT_EQ(Bytes(after, 22, 20, 4), "v21 ");
    // Every other row is the row below it before.
    for (int r = 2; r < 22; ++r) {
        SCOPED_TRACE(r);
        // The 79 cells compared stop short of column 79, where the mark was put.
        EXPECT_EQ(Bytes(after, r, 0, 79), Bytes(before, r + 1, 0, 79));
    }
}

// Shows nothing and never asks to stop, so a sort run with it is not cancelled.
class NoProgress : public SortProgress {
  public:
    void show(int, const std::string&) override {}
    bool cancelled() override { return false; }
};

TEST_F(NavigationTest, PagingFollowsTheSortOrder) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Cy"}});
    AddRecord({{name, "Ann"}});
    AddRecord({{name, "Bob"}});
    // The sort specification is stored in the field's definition before the tree is built below.
    db.store.StorePut(
        DatabaseChannel,
        Key().add(TopFields).add(ItemsKey).append(FieldKeyPath(name)).add(FieldDefKey::SortSpec),
        SortSpec{false, 1}.Encode());
    {
        // The guard lives only in this block, so it is gone before the browse runs.
        ChannelGuard set(db.store);
        db.store.StoreOpenLevel(DatabaseChannel, Key().add(TopRecords), set);
        NoProgress progress;
        ASSERT_EQ(BuildSortTree(db.store, db.events, DatabaseChannel, set, progress), SortBuilt);
    }
    // The records were added as Cy, Ann, Bob but come up as Ann, Bob, Cy. The third PgDn stays on
    // Cy. Esc and Enter close the browse, so no read follows and six keys give six frames.
    Run("{PgDn}{PgDn}{PgDn}{PgUp}{Esc}{Enter}");
    const char* shown[] = {"Ann", "Bob", "Cy ", "Cy ", "Bob", "Bob"};
    ASSERT_EQ(console.frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(console.frames[i].cells, 3, 20, 3), shown[i]);
        EXPECT_EQ(Bytes(console.frames[i].cells, 0, 66, 6), "sorted");
    }
    // The arrow points down on the first record and up on the last, the directions in which paging
    // can still go.
    EXPECT_EQ(Bytes(console.frames[0].cells, 0, 72, 7), "  Pg \x19 ");
    EXPECT_EQ(Bytes(console.frames[2].cells, 0, 72, 7), "  Pg \x18 ");
    // Closing while sorted keeps the sort order.
    EXPECT_TRUE(db.Exists(Key().add(TopSortTree)));
}

TEST_F(NavigationTest, CtrlMovementsAndHomeEnd) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    struct Step {
        void (Navigation::*move)();
        int row;
        int column;
    } steps[] = {
        {&Navigation::KeyEnd, 2, 24},     {&Navigation::KeyHome, 2, 21},
        {&Navigation::CtrlRight, 2, 80},  {&Navigation::CtrlRight, 2, 160},
        {&Navigation::CtrlRight, 2, 240}, {&Navigation::CtrlLeft, 2, 161},
        {&Navigation::CtrlLeft, 2, 81},   {&Navigation::CtrlDown, 21, 81},
        {&Navigation::CtrlDown, 42, 81},  {&Navigation::CtrlUp, 22, 81},
        {&Navigation::CtrlUp, 1, 81},
    };
    for (const Step& s : steps) {
        (b.nav.*s.move)();
        b.nav.ShowCursor(b.CursorRow, b.CursorColumn);
        EXPECT_EQ(b.CursorRow, s.row);
        EXPECT_EQ(b.CursorColumn, s.column);
        // Even after jumps of 80 columns the window's left edge stays on a multiple of 20.
        EXPECT_EQ(b.WindowLeftColumn % 20, 0);
    }
}

}  // namespace
}  // namespace vellumar::browsetest
