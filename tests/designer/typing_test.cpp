// Typing layout text in the editor, and the editor's screen: title line,
// counters, glyphs of text and fields, following the cursor.
#include <gtest/gtest.h>

#include "designer/editor_fixture.h"

namespace vellumar::testing {
namespace {

using Typing = EditorTest;

// Three separate keystrokes must extend one item and not store three. The text fills columns 5 to
// 7, so the cursor ends at column 8. Type 0 tells layout text from a field.
TEST_F(Typing, ThreeCharactersOnAnEmptyLineMakeOneTextItem) {
    start = {3, 5};
    EXPECT_TRUE(Run("ABC{Esc}"));
    const std::vector<PlacedItem> items = Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].position, (ItemPosition{3, 5}));
    EXPECT_EQ(items[0].item.text, "ABC");
    EXPECT_EQ(items[0].item.width, 3);
    EXPECT_EQ(items[0].item.attribute, LayoutTextAttribute);
    EXPECT_EQ(items[0].item.type, 0);
    EXPECT_EQ(Bytes(4, 4, 3), "ABC");
    EXPECT_EQ(Attrs(4, 4, 3), Fill(3, 3));
    EXPECT_EQ(editor->position().column, 8);
}

// Typing starts inside the item, at column 2, and replaces "am" by "ow". The item keeps its start
// at column 1 and its width of 4.
TEST_F(Typing, OvertypeReplacesInTheMiddleOfAText) {
    Text(3, 1, "Name");
    start = {3, 2};
    EXPECT_TRUE(Run("ow{Esc}"));
    EXPECT_EQ(At(3, 1)->text, "Nowe");
    EXPECT_EQ(At(3, 1)->width, 4);
}

TEST_F(Typing, InsertBeforeAnAdjacentFieldNeedsATrailingBlank) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    Text(3, 1, "Name");
    Field(3, 5, age, 15);
    Text(5, 1, "Name ");
    Field(5, 6, age, 15);
    // InsertMode is a member of the fixture's key reader, which outlives the editors, so it holds
    // for both Runs below.
    keys.InsertMode = true;
    start = {3, 2};
    // "Name" fills columns 1 to 4 and the field begins at column 5, so a fifth character has no
    // cell. Text and cursor both stay as they were.
    EXPECT_FALSE(Run("x"));
    EXPECT_EQ(Message(23), editor_text::NoRoomToInsert);
    EXPECT_EQ(At(3, 1)->text, "Name");
    EXPECT_EQ(editor->position().column, 2);

    start = {5, 2};
    // Here the text ends in a blank at column 5. Inserting uses up that blank, the width stays 5
    // and the field at column 6 is not pushed along.
    EXPECT_TRUE(Run("x{Esc}"));
    EXPECT_EQ(At(5, 1)->text, "Nxame");
    EXPECT_EQ(At(5, 1)->width, 5);
    EXPECT_TRUE(At(5, 6));
    EXPECT_EQ(Items().size(), 4u);
}

TEST_F(Typing, InsertWithRoomAfterTheTextLengthensIt) {
    Text(3, 1, "Name");
    keys.InsertMode = true;
    start = {3, 1};
    // Three characters go in before the first one, and the item still begins at column 1. A blank
    // within layout text is drawn as a dot glyph, which tells it from an empty cell.
    EXPECT_TRUE(Run("My {Esc}"));
    EXPECT_EQ(At(3, 1)->text, "My Name");
    EXPECT_EQ(Bytes(4, 0, 7), "My\xFAName");
}

TEST_F(Typing, BackspaceAtTheFirstCharacterGoesOnAtTheEndOfTheTextBefore) {
    Text(3, 1, "AB");
    Text(3, 3, "CD");
    start = {3, 3};
    // The cursor is on "C", and the character before it belongs to the other item. "B" is the last
    // one there, so "AB" shortens to "A", "CD" does not shift left and the cursor ends at column
    // 2.
    EXPECT_TRUE(Run("{Backspace}{Esc}"));
    EXPECT_EQ(At(3, 1)->text, "A");
    EXPECT_EQ(At(3, 3)->text, "CD");
    EXPECT_EQ(editor->position().column, 2);

    // Again, from just after "A": the emptied text goes.
    start = editor->position();
    EXPECT_TRUE(Run("{Backspace}{Esc}"));
    EXPECT_FALSE(At(3, 1));
    EXPECT_EQ(At(3, 3)->text, "CD");
    EXPECT_EQ(editor->position().column, 1);
}

TEST_F(Typing, BackspaceDelAndCtrlDelInsideAText) {
    // Backspace depends on the insert mode only inside the text; Del closes up in overtype mode
    // too. Ctrl+Del removes from the cursor to the end, so column 3 of "Name" leaves "Na". Column
    // 5 is the cell after the text.
    struct Case {
        bool insert;
        int column;
        std::string keys;
        std::string expected;
    } cases[] = {
        {false, 3, "{Backspace}", "N me"},  // overtype blanks the character
        {true, 3, "{Backspace}", "Nme"},    // insert closes up
        {false, 5, "{Backspace}", "Nam"},   // at the end the text shortens
        {false, 2, "{Del}", "Nme"},
        {false, 3, "{Ctrl+Del}", "Na"},
        {false, 5, "{Del}", "Name"},  // after the text: nothing to remove
    };
    for (const Case& c : cases) {
        // Putting the item at the same position again restores "Name" for each case, whatever the
        // one before left of it.
        Text(3, 1, "Name");
        keys.InsertMode = c.insert;
        start = {3, c.column};
        EXPECT_TRUE(Run(c.keys + "{Esc}"));
        ASSERT_TRUE(At(3, 1)) << c.keys;
        EXPECT_EQ(At(3, 1)->text, c.expected) << c.keys << " at " << c.column;
        EXPECT_EQ(static_cast<std::size_t>(At(3, 1)->width), c.expected.size());
    }
}

TEST_F(Typing, AnEmptiedTextIsRemoved) {
    Text(3, 1, "A");
    start = {3, 1};
    // Deleting the last character must remove the stored item, not leave one with empty text.
    EXPECT_TRUE(Run("{Del}{Esc}"));
    EXPECT_TRUE(Items().empty());
}

TEST_F(Typing, FieldsTakeNoTypingButTheCellAfterOneDoes) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    Field(3, 1, age, 15);
    start = {3, 2};
    const int tones = console.toneCount();
    // Column 2 lies inside the field at columns 1 to 15. The key is answered with a tone and
    // stores nothing.
    EXPECT_TRUE(Run("x{Esc}"));
    EXPECT_GT(console.toneCount(), tones);
    EXPECT_EQ(Items().size(), 1u);

    start = {3, 16};
    // Column 16 is the first cell after the field, and text may begin there directly. The second
    // Backspace must not reach back into the field or move the cursor onto it.
    EXPECT_TRUE(Run("x{Backspace}{Backspace}{Esc}"));
    // "x" after the field, then removed again; the second Backspace is at
    // the cell after the field, where there is nothing to delete.
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_EQ(editor->position().column, 16);
}

TEST_F(Typing, TextEndingAtColumn240) {
    start = {3, 239};
    EXPECT_TRUE(Run("abc{Esc}"));
    // The cursor stops at 240, so the third character replaces the second.
    EXPECT_EQ(At(3, 239)->text, "ac");
    keys.InsertMode = true;
    start = {3, 239};
    // The "ac" typed above fills columns 239 and 240. Inserting at 239 would push "c" to column
    // 241, past the last one.
    EXPECT_FALSE(Run("x"));
    EXPECT_EQ(Message(23), editor_text::NoRoomToInsert);
}

using EditorScreen = EditorTest;

TEST_F(EditorScreen, TitleCountersRulesAndMenu) {
    start = {4, 7};
    // An empty script ends at the first key the editor asks for, so the screen shows just what was
    // drawn on opening.
    EXPECT_FALSE(Run(""));
    EXPECT_EQ(Bytes(0, 0, 18), "F1: Help  F2: Menu");
    EXPECT_EQ(Bytes(0, 35, 10), "  Layout  ");
    // The counters read line 1 position 1 until the first key.
    EXPECT_EQ(Bytes(0, 50, 22), "line 1    position 1  ");
    EXPECT_EQ(Bytes(0, 72, 7), "       ");
    EXPECT_EQ(Attrs(0), Fill(80, 6));
    EXPECT_EQ(Bytes(1), std::string(80, '\xC4'));
    EXPECT_EQ(Bytes(23), std::string(80, '\xC4'));
    std::vector<int> markers;
    std::string menu = MenuLine(MenuLabels(EditorMenu), markers);
    menu.resize(80, ' ');
    EXPECT_EQ(Bytes(24), menu);
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorCol(), 6);

    EXPECT_FALSE(Run("{Down}{Right}"));
    EXPECT_EQ(Bytes(0, 50, 22), "line 5    position 8  ");
    // Four digits for the line and three for the position fill the counter area of 22 cells
    // exactly.
    start = {1234, 200};
    EXPECT_FALSE(Run("{Left}"));
    EXPECT_EQ(Bytes(0, 50, 22), "line 1234 position 199");
}

TEST_F(EditorScreen, TextFieldsAndShapeMarks) {
    const FieldKey name = fields.CreateField("Name", TextField);
    Text(3, 1, "a b");
    Field(3, 10, name, 5);
    LayoutItem tall = LayoutItem::Placement(name, TextField, 4);
    tall.shape = HeightVariable;
    tall.attribute = 14;
    layouts.PutItem({4, 10}, tall);
    LayoutItem wide = LayoutItem::Placement(name, TextField, 1);
    wide.shape = WidthVariable;
    layouts.PutItem({5, 10}, wide);
    EXPECT_FALSE(Run(""));
    // The literal is split after the dot glyph because a hex escape takes in all the hex digits
    // that follow, and "b" is one. The text fills cells 0 to 2, six empty cells come next and the
    // field starts in cell 9.
    EXPECT_EQ(Bytes(4, 0, 14), "a\xFA" "b      \x16\x16\x16\x16\x16");
    EXPECT_EQ(Attrs(4, 0, 14), Fill(3, 3) + Fill(6, 3) + Fill(5, 11));
    // The shape mark takes the place of the last field glyph, so a width of 4 shows three glyphs
    // and the mark. With a width of 1, on the next line, the mark is all there is.
    EXPECT_EQ(Bytes(5, 9, 4), "\x16\x16\x16\x12");
    EXPECT_EQ(Attrs(5, 9, 4), Fill(4, 14));
    EXPECT_EQ(Bytes(6, 9, 2), "\x1D ");
}

TEST_F(EditorScreen, WindowFollowsTheCursorSidewaysAndDown) {
    Text(3, 81, "far");
    Text(30, 1, "low");
    start = {3, 80};
    // Column 80 is the last one visible while windowLeft is 0. The next step scrolls by 20
    // columns, not by one, and column 81 is then in cell 81 - 20 - 1 = 60.
    EXPECT_FALSE(Run("{Right}"));
    // 20 columns further: column 81 on screen column 60.
    EXPECT_EQ(editor->position().windowLeft, 20);
    EXPECT_EQ(Bytes(4, 60, 3), "far");
    EXPECT_EQ(console.cursorCol(), 60);

    start = {21, 1};
    EXPECT_FALSE(Run(Times(9, "{Down}")));
    // Line 30 is the bottom line of the window.
    EXPECT_EQ(editor->position().windowTop, 9);
    EXPECT_EQ(Bytes(22, 0, 3), "low");
    EXPECT_EQ(console.cursorRow(), 22);

    // Ctrl+Down to the bottom line, then a window further.
    start = {1, 1};
    EXPECT_FALSE(Run("{Ctrl+Down}"));
    EXPECT_EQ(editor->position().line, 21);
    EXPECT_FALSE(Run("{Ctrl+Down}{Ctrl+Down}"));
    EXPECT_EQ(editor->position().line, 42);
    EXPECT_EQ(editor->position().windowTop, 21);
}

TEST_F(EditorScreen, TabEnterHomeEndAndCtrlHomeEnd) {
    const FieldKey name = fields.CreateField("Name", TextField);
    Text(2, 1, "Name");
    Field(2, 21, name, 10);
    Text(5, 4, "Other");
    start = {2, 3};
    // Tab goes to the start of the next item, across lines if need be. Run begins at start each
    // time, so the two Tabs below count from column 3 again and not from column 21.
    EXPECT_FALSE(Run("{Tab}"));
    EXPECT_EQ(editor->position().column, 21);
    EXPECT_FALSE(Run("{Tab}{Tab}"));
    EXPECT_EQ(editor->position().line, 5);
    EXPECT_EQ(editor->position().column, 4);
    // From inside an item ShiftTab goes to the start of that same item, not to the item before it.
    EXPECT_FALSE(Run("{ShiftTab}"));
    EXPECT_EQ(editor->position().line, 2);
    EXPECT_EQ(editor->position().column, 1);
    start = {2, 25};
    EXPECT_FALSE(Run("{ShiftTab}"));
    EXPECT_EQ(editor->position().column, 21);
    EXPECT_FALSE(Run("{End}"));
    // In a field End stops on its last cell, 21 + 10 - 1 = 30. After text it goes one further,
    // where typing would continue.
    EXPECT_EQ(editor->position().column, 30);
    start = {2, 2};
    EXPECT_FALSE(Run("{End}"));
    EXPECT_EQ(editor->position().column, 5);  // the cell after layout text
    EXPECT_FALSE(Run("{Home}"));
    EXPECT_EQ(editor->position().column, 1);
    start = {3, 50};
    const int tones = console.toneCount();
    EXPECT_FALSE(Run("{Home}"));
    EXPECT_GT(console.toneCount(), tones);

    start = {2, 1};
    EXPECT_FALSE(Run("{Enter}"));
    EXPECT_EQ(editor->position().line, 5);
    EXPECT_FALSE(Run("{Enter}{Enter}"));
    EXPECT_EQ(Message(23), editor_text::LastLine);
    EXPECT_EQ(editor->position().line, 5);

    start = {40, 100};
    // Both keys go by the stored items and not by the window: to the start of the first item and
    // to the start of the last, even from a line below them all.
    EXPECT_FALSE(Run("{Ctrl+Home}"));
    EXPECT_EQ(editor->position().line, 2);
    EXPECT_EQ(editor->position().column, 1);
    EXPECT_FALSE(Run("{Ctrl+End}"));
    EXPECT_EQ(editor->position().line, 5);
    EXPECT_EQ(editor->position().column, 4);
}

}  // namespace
}  // namespace vellumar::testing
