// The editor's commands on items: Move, Include, Erase, Reshape, Highlight
// and Format, checked on the stored items and on the screen.
#include <gtest/gtest.h>

#include "designer/editor_fixture.h"
#include "store/key.h"

namespace vellumar::testing {
namespace {

using Commands = EditorTest;

// Builds the text stored for one row of a multi-line field from the field, the row counted from 1,
// and the total height. Setup and expectations both go through it, so the tests here do not depend
// on how PlacementText encodes the three.
FieldKey Rows(const FieldKey& field, int row, int height) {
    return LayoutItem::PlacementText(field, row, height);
}

TEST_F(Commands, MoveTakesEveryItemTouchedAndKeepsTheirOffsets) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    Text(3, 1, "Hi");
    Field(3, 10, age, 15);
    Text(4, 40, "Stays");
    start = {3, 1};
    // The script picks Move, marks a rectangle, shifts it and leaves the editor. Eleven Rights
    // take the corner from column 1 to 12, inside the field at columns 10 to 24; touching part of
    // it is enough to take it whole. The offset counts from the second Enter: two lines down and
    // one column right turn (3, 1) into (5, 2) and (3, 10) into (5, 11).
    EXPECT_TRUE(Run("{F2}m{Enter}" + Times(11, "{Right}") + "{Enter}" + "{Down}{Down}{Right}" +
                    "{Enter}{Esc}"));
    EXPECT_FALSE(At(3, 1));
    EXPECT_FALSE(At(3, 10));
    EXPECT_EQ(At(5, 2)->text, "Hi");
    EXPECT_EQ(At(5, 11)->type, NumberField);
    EXPECT_EQ(At(4, 40)->text, "Stays");
    EXPECT_EQ(Items().size(), 3u);
    EXPECT_EQ(Bytes(6, 1, 2), "Hi");
    EXPECT_EQ(Attrs(6, 1, 2), Fill(2, 3));  // no longer shown reversed
}

TEST_F(Commands, MoveShowsPromptsAndTheSelectionReversed) {
    Text(3, 1, "Hi");
    start = {3, 1};
    // A script without the closing Esc stops inside the command, so Run returns false and the
    // screen still shows the prompt and the marking. Each Run builds a new editor at start, which
    // is why the next script has to choose Move again.
    EXPECT_FALSE(Run("{F2}m{Enter}{Right}{Down}"));
    EXPECT_EQ(Message(24), editor_text::MoveWhat);
    // The indicated rectangle, lines 3 to 4 and columns 1 to 2.
    EXPECT_EQ(Attrs(4, 0, 3), Fill(2, ReverseAttr) + Fill(1, 3));
    EXPECT_EQ(Attrs(5, 0, 3), Fill(2, ReverseAttr) + Fill(1, 3));
    // With no arrow key before it, the second Enter marks a single cell. Both cells of "Hi" still
    // turn reversed, because the selection is made of whole items.
    EXPECT_FALSE(Run("{F2}m{Enter}{Enter}"));
    EXPECT_EQ(Message(24), editor_text::MoveWhere);
    // Selected items in reverse: the item's colour as background.
    EXPECT_EQ(Attrs(4, 0, 3), Fill(2, 3 * 16) + Fill(1, 3));
    EXPECT_EQ(Bytes(0, 72, 7), "       ");  // no page indicator during a command
}

// The field covers columns 200 to 214. Thirty columns further it would end at 244, while "x" alone
// would fit at 230; neither moves, since the selection goes as a whole or not at all.
TEST_F(Commands, MovePastColumn240IsRefusedAndNothingMoves) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    Field(5, 200, age, 15);
    Text(6, 200, "x");
    start = {5, 200};
    EXPECT_FALSE(Run("{F2}m{Enter}{Down}{Enter}" + Times(30, "{Right}") + "{Enter}"));
    EXPECT_EQ(Message(24), editor_text::NoRoom);
    EXPECT_TRUE(At(5, 200));
    EXPECT_TRUE(At(6, 200));
    EXPECT_EQ(Items().size(), 2u);
    // A refused move must not leave an entry under the MoveScratch key among the stored layout
    // items.
    EXPECT_FALSE(db.store.StoreExists(LayoutItemsChannel, Key().add(LayoutCatKey::MoveScratch)));

    // The same selection is moved when the cursor goes back within reach.
    EXPECT_TRUE(Run("{F2}m{Enter}{Down}{Enter}" + Times(30, "{Right}") + "{Enter}" +
                    Times(10, "{Left}") + "{Enter}{Esc}"));
    // 200 + 30 - 10 = 220, so the field now ends at column 234, within the limit.
    EXPECT_EQ(At(5, 220)->width, 15);
    EXPECT_EQ(At(6, 220)->text, "x");
    EXPECT_EQ(Items().size(), 2u);
}

TEST_F(Commands, MoveOntoOtherItemsOrPastTheLastLineIsRefused) {
    Text(3, 1, "AB");
    Text(3, 10, "CD");
    start = {3, 10};
    // Eight Lefts take "CD" from column 10 to column 2, the second cell of "AB". One shared cell
    // is enough for a refusal.
    EXPECT_FALSE(Run("{F2}m{Enter}{Enter}" + Times(8, "{Left}") + "{Enter}"));
    EXPECT_EQ(Message(24), editor_text::NoRoom);
    EXPECT_EQ(At(3, 10)->text, "CD");

    Text(65534, 1, "A");
    Text(65535, 1, "B");
    start = {65534, 1};
    EXPECT_FALSE(Run("{F2}m{Enter}{Down}{Enter}{Down}{Enter}"));
    EXPECT_EQ(Message(24), editor_text::NoRoom);
    EXPECT_EQ(At(65534, 1)->text, "A");
    EXPECT_EQ(At(65535, 1)->text, "B");
}

TEST_F(Commands, MoveEndsWithoutChangeOnEscOrOnTheAnchor) {
    Text(3, 1, "AB");
    start = {3, 1};
    const int tones = console.toneCount();
    // The Enter after F2 is pressed with the cursor still on the anchor, an offset of zero, which
    // ends the command. The one Esc left then leaves the editor.
    EXPECT_TRUE(Run("{F2}m{Enter}{Enter}{F2}{Enter}{Esc}"));
    EXPECT_GT(console.toneCount(), tones);  // F2 beeps while placing
    EXPECT_EQ(At(3, 1)->text, "AB");
    EXPECT_TRUE(Run("{F2}m{Enter}{Enter}{Down}{Esc}{Esc}"));
    EXPECT_EQ(At(3, 1)->text, "AB");
    // No Enter follows the m here, so the first Esc closes the menu before Move has begun.
    EXPECT_TRUE(Run("{F2}m{Esc}{Esc}"));
    EXPECT_EQ(Items().size(), 1u);
    start = {10, 10};
    EXPECT_FALSE(Run("{F2}m{Enter}{Enter}"));
    EXPECT_EQ(Message(23), editor_text::EmptyArea);
}

TEST_F(Commands, APartlySelectedMultiLineFieldMovesWhole) {
    const FieldKey notes = fields.CreateField("Notes", TextField);
    // A multi-line field is stored as one item per line. Each item repeats the full height and
    // carries its own row number, and the row and height members must agree with those in the
    // text.
    for (int r = 1; r <= 3; ++r) {
        LayoutItem row = LayoutItem::Placement(notes, TextField, 20);
        row.row = static_cast<std::uint16_t>(r);
        row.height = 3;
        row.text = Rows(notes, r, 3);
        layouts.PutItem({2 + r, 21}, row);
    }
    start = {4, 25};  // the second row only
    EXPECT_TRUE(Run("{F2}m{Enter}{Enter}" + Times(5, "{Down}") + "{Enter}{Esc}"));
    const std::vector<PlacedItem> items = Items();
    ASSERT_EQ(items.size(), 3u);
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(items[r - 1].position, (ItemPosition{7 + r, 21}));
        EXPECT_EQ(items[r - 1].item.row, r);
        EXPECT_EQ(items[r - 1].item.text, Rows(notes, r, 3));
    }
}

TEST_F(Commands, EraseRemovesTheSelectionAfterConfirmation) {
    const FieldKey notes = fields.CreateField("Notes", TextField);
    for (int r = 1; r <= 2; ++r) {
        LayoutItem row = LayoutItem::Placement(notes, TextField, 20);
        row.row = static_cast<std::uint16_t>(r);
        row.height = 2;
        row.text = Rows(notes, r, 2);
        layouts.PutItem({2 + r, 21}, row);
    }
    Text(3, 1, "Hi");
    start = {3, 1};
    // The second Enter marks the single cell under the cursor and brings up the confirmation,
    // which x declines. Nothing has gone yet: two field rows and one text make three items.
    EXPECT_TRUE(Run("{F2}e{Enter}{Enter}x{Esc}"));  // any other key cancels
    EXPECT_EQ(Items().size(), 3u);
    EXPECT_FALSE(Run("{F2}e{Enter}{Enter}"));
    EXPECT_EQ(Message(24), editor_text::EraseConfirm);
    start = {4, 1};
    // A rectangle over line 4 only still takes both rows of the field.
    EXPECT_TRUE(Run("{F2}e{Enter}" + Times(25, "{Right}") + "{Enter}{F10}{Esc}"));
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_EQ(At(3, 1)->text, "Hi");
    EXPECT_EQ(Bytes(4, 20, 20), std::string(20, ' '));
    EXPECT_EQ(Bytes(5, 20, 20), std::string(20, ' '));
}

TEST_F(Commands, IncludeRefusalsAndShortening) {
    start = {3, 10};
    EXPECT_FALSE(Run("{F2}i{Enter}"));
    EXPECT_EQ(Message(23), editor_text::NoFields);

    const FieldKey name = fields.CreateField("Name", TextField);
    fields.CreateField("Age", NumberField);
    Text(3, 30, "X");
    start = {3, 30};
    EXPECT_FALSE(Run("{F2}i{Enter}"));
    EXPECT_EQ(Message(23), editor_text::IncludeBlankOnly);

    // Picking the list shows it under a rule on row 12.
    start = {3, 10};
    EXPECT_FALSE(Run("{F2}i{Enter}"));
    EXPECT_EQ(Message(24), editor_text::IncludePrompt);
    EXPECT_EQ(Bytes(12), std::string(80, '\xC4'));
    // The third Enter takes the list's first entry, which is Name; further down one Down reaches
    // Age, so the list is not in alphabetical order. The field runs from column 10 to 29, and 30 -
    // 10 gives the width of 20.
    EXPECT_TRUE(Run("{F2}i{Enter}{Enter}{Esc}"));
    std::optional<LayoutItem> placed = At(3, 10);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->Field(), name);
    EXPECT_EQ(placed->width, 20);  // cut before the text at column 30
    EXPECT_EQ(placed->attribute, FieldAttribute);
    // The window is drawn again where the list was.
    EXPECT_EQ(Bytes(12), std::string(80, ' '));
    EXPECT_EQ(Bytes(4, 9, 22), std::string(20, '\x16') + "X ");

    start = {8, 5};
    EXPECT_TRUE(Run("{F2}i{Enter}{Down}{Enter}{Esc}"));
    EXPECT_EQ(At(8, 5)->type, NumberField);
    EXPECT_EQ(At(8, 5)->width, 15);
    // Esc in the list places nothing and returns to the editor, so the count stays at the text and
    // the two fields placed before.
    EXPECT_TRUE(Run("{F2}i{Enter}{Esc}{Esc}"));
    EXPECT_EQ(Items().size(), 3u);
}

TEST_F(Commands, ReshapeATextFieldToThreeLinesAndBack) {
    const FieldKey name = fields.CreateField("Name", TextField);
    Field(3, 21, name, 50);
    start = {3, 21};
    EXPECT_FALSE(Run("{F2}r{Enter}{Down}"));
    EXPECT_EQ(Message(23), editor_text::ReshapeInstruction);
    std::vector<int> markers;
    std::string shapes = MenuLine(MenuLabels(ShapeMenu), markers);
    // MenuLine returns only the labels' own length, while the screen row is 80 cells, so the
    // expected line is padded with blanks. The markers are an output the call requires and are not
    // looked at.
    shapes.resize(80, ' ');
    EXPECT_EQ(Bytes(24), shapes);

    EXPECT_TRUE(Run("{F2}r{Enter}{Down}{Down}" + Times(29, "{Right}") + "{Enter}{Esc}"));
    for (int r = 1; r <= 3; ++r) {
        std::optional<LayoutItem> row = At(2 + r, 21);
        ASSERT_TRUE(row) << r;
        EXPECT_EQ(row->width, 30);
        EXPECT_EQ(row->height, 3);
        EXPECT_EQ(row->row, r);
        EXPECT_EQ(row->text, Rows(name, r, 3));
        EXPECT_EQ(row->Field(), name);
    }
    EXPECT_EQ(Items().size(), 3u);
    EXPECT_EQ(Bytes(5, 20, 31), std::string(30, '\x16') + " ");

    // Back to one line: the rows below go and the row component is dropped.
    start = {4, 30};
    EXPECT_TRUE(Run("{F2}r{Enter}{Up}{Enter}{Esc}"));
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_EQ(At(3, 21)->height, 1);
    EXPECT_EQ(At(3, 21)->width, 10);
    EXPECT_EQ(At(3, 21)->text, Rows(name, 1, 1));
}

TEST_F(Commands, ReshapeRefusals) {
    const FieldKey name = fields.CreateField("Name", TextField);
    const FieldKey age = fields.CreateField("Age", NumberField);
    Field(3, 21, age, 15);
    Field(10, 21, name, 20);
    Text(11, 30, "X");
    struct Case {
        int line, column;
        std::string keys;
        std::string_view message;
    } cases[] = {
        {3, 25, "{Down}", editor_text::ReshapeTextOnly},  // free cells below, still refused
        {3, 25, "{Up}", editor_text::ReshapeCorner},
        {3, 25, Times(5, "{Left}"), editor_text::ReshapeCorner},
        {10, 25, "{Down}" + Times(5, "{Right}"), editor_text::ReshapeOverlap},
        {10, 25, Times(20, "{Right}"), ""},  // wider on one line: free cells
    };
    for (const Case& c : cases) {
        start = {c.line, c.column};
        EXPECT_FALSE(Run("{F2}r{Enter}" + c.keys + "{Enter}")) << c.keys;
        EXPECT_EQ(Message(23), c.message) << c.keys;
    }
    EXPECT_EQ(editor->position().line, 10);
    EXPECT_EQ(At(3, 21)->width, 15);
    EXPECT_EQ(At(3, 21)->height, 1);
    EXPECT_FALSE(At(4, 21));
    // The last case moved the corner from column 25 to 45, and 45 - 21 + 1 = 25.
    EXPECT_EQ(At(10, 21)->width, 25);
    EXPECT_FALSE(At(11, 21));

    // The text-only refusal puts the cursor back on the field's first line.
    start = {3, 25};
    EXPECT_FALSE(Run("{F2}r{Enter}{Down}{Down}{Enter}"));
    EXPECT_EQ(editor->position().line, 3);
    // A Number with text below: the overlap refusal comes first.
    Text(4, 22, "y");
    EXPECT_FALSE(Run("{F2}r{Enter}{Down}{Enter}"));
    EXPECT_EQ(Message(23), editor_text::ReshapeOverlap);

    start = {20, 1};
    EXPECT_FALSE(Run("{F2}r{Enter}"));
    EXPECT_EQ(Message(23), editor_text::ReshapeOutside);
}

TEST_F(Commands, ReshapeMenuSetsTheShapeOfEveryRow) {
    const FieldKey notes = fields.CreateField("Notes", TextField);
    for (int r = 1; r <= 2; ++r) {
        LayoutItem row = LayoutItem::Placement(notes, TextField, 5);
        row.row = static_cast<std::uint16_t>(r);
        row.height = 2;
        row.text = Rows(notes, r, 2);
        layouts.PutItem({2 + r, 1}, row);
    }
    start = {4, 2};
    // F2 inside Reshape opens the shape menu, and a choice there ends the command, so a single Esc
    // leaves the editor. The cursor is on the second row, yet both rows must take the new shape.
    EXPECT_TRUE(Run("{F2}r{Enter}{F2}h{Enter}{Esc}"));
    EXPECT_EQ(At(3, 1)->shape, HeightVariable);
    EXPECT_EQ(At(4, 1)->shape, HeightVariable);
    EXPECT_EQ(Bytes(4, 0, 5), "\x16\x16\x16\x16\x12");
    EXPECT_TRUE(Run("{F2}r{Enter}{F2}w{Enter}{Esc}"));
    EXPECT_EQ(At(3, 1)->shape, WidthVariable);
    EXPECT_EQ(Bytes(5, 4, 1), "\x1D");
    // Esc in the shape menu ends Reshape as well, without a change: the second Esc already leaves
    // the editor.
    EXPECT_TRUE(Run("{F2}r{Enter}{F2}{Esc}{Esc}"));
    EXPECT_EQ(At(4, 1)->shape, WidthVariable);
    EXPECT_TRUE(Run("{F2}r{Enter}{F2}f{Enter}{Esc}"));
    EXPECT_EQ(At(4, 1)->shape, FixedSize);
}

TEST_F(Commands, HighlightOnAColourDisplay) {
    Text(3, 1, "Hi");
    Text(3, 5, "Yo");
    start = {3, 1};
    EXPECT_FALSE(Run("{F2}h{Enter}{Right}{Enter}"));
    // The two-row colour menu on rows 23 and 24, a rule on row 22.
    EXPECT_EQ(Bytes(22), std::string(80, '\xC4'));
    EXPECT_EQ(Bytes(23, 0, 10), "  \xFE Gray  ");
    EXPECT_EQ(Attrs(23, 4, 5), Fill(5, 7));
    // Right widens the rectangle to columns 1 and 2, short of "Yo" at column 5, which keeps
    // attribute 3. The y picks the menu entry that stores 14.
    EXPECT_TRUE(Run("{F2}h{Enter}{Right}{Enter}y{Enter}{Esc}"));
    EXPECT_EQ(At(3, 1)->attribute, 14);
    EXPECT_EQ(At(3, 5)->attribute, 3);
    EXPECT_EQ(Attrs(4, 0, 2), Fill(2, 14));
    EXPECT_EQ(Bytes(23), std::string(80, '\xC4'));
    EXPECT_TRUE(Run("{F2}h{Enter}{Right}{Enter}{Esc}{Esc}"));
    EXPECT_EQ(At(3, 1)->attribute, 14);
}

// Runs the same fixture on a console without colour. There a selection is shown in the plain
// reverse attribute instead of the item's colour as background, and Highlight offers styles in
// place of colours.
class MonochromeCommands : public EditorTest {
  protected:
    MonochromeCommands() : EditorTest(false) {}
};

TEST_F(MonochromeCommands, HighlightStylesAndReverseSelection) {
    Text(3, 1, "Hi");
    start = {3, 1};
    EXPECT_FALSE(Run("{F2}m{Enter}{Enter}"));
    EXPECT_EQ(Attrs(4, 0, 2), Fill(2, ReverseAttr));
    // The letters pick a menu entry, and a second u goes on to another entry than the first. Codes
    // 11 and 9 are 3 and 1 with 8 added.
    const std::string styles[] = {"n", "b", "u", "uu"};
    const int codes[] = {3, 11, 1, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Run("{F2}h{Enter}{Enter}" + styles[i] + "{Enter}{Esc}"));
        EXPECT_EQ(At(3, 1)->attribute, codes[i]) << styles[i];
    }
}

TEST_F(Commands, FormatSetsDigitsLowersThemAndClearsThem) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    const FieldKey name = fields.CreateField("Name", TextField);
    Field(3, 1, age, 15);
    Field(4, 1, age, 3);
    Field(5, 1, name, 10);
    start = {3, 2};
    EXPECT_FALSE(Run("{F2}f{Enter}"));
    EXPECT_EQ(Bytes(12), std::string(80, '\xC4'));
    EXPECT_EQ(Bytes(17, 0, 45), editor_text::DigitsLabel);
    EXPECT_EQ(Message(24), editor_text::FormatPrompt);
    EXPECT_TRUE(Run("{F2}f{Enter}2{Enter}{Esc}"));
    EXPECT_EQ(At(3, 1)->digits, 2);
    EXPECT_EQ(Bytes(17), std::string(80, ' '));  // the window drawn again
    // A blank entry clears the setting, which is stored as -1, not 0. The next script types 7 but
    // leaves with Esc, and -1 has to remain.
    EXPECT_TRUE(Run("{F2}f{Enter} {Enter}{Esc}"));
    EXPECT_EQ(At(3, 1)->digits, -1);
    EXPECT_TRUE(Run("{F2}f{Enter}7{Esc}{Esc}"));
    EXPECT_EQ(At(3, 1)->digits, -1);
    start = {4, 1};
    EXPECT_TRUE(Run("{F2}f{Enter}5{Enter}{Esc}"));
    EXPECT_EQ(At(4, 1)->digits, 2);  // lowered to width - 1
    // On a text field the command answers as if the cursor were outside: digits belong to the
    // Number fields here.
    start = {5, 1};
    EXPECT_FALSE(Run("{F2}f{Enter}"));
    EXPECT_EQ(Message(23), editor_text::FormatOutside);
}

}  // namespace
}  // namespace vellumar::testing
