/*
 * Checks the startup texts and the title screen by exact bytes, columns and attributes. The
 * message test compares the text chosen for a store error code with a table. The screen tests draw
 * on a headless console and read its cells back. The animation test draws the title first, because
 * the sheet moves over that picture and the credits that must stay belong to it.
 */
#include "shell/startup.h"

#include "shell_fixture.h"

namespace vellumar::test {
namespace {

TEST(SelectionMessageTest, TableByStoreError) {
    const std::string prompt =
        "To use or create a file, type its name and press " + Enter437 + ". To exit, press Esc.";
    // Codes 0, 1 and 12 lie outside the range 2 to 11 that has texts of its own, and get the
    // ordinary prompt.
    const std::pair<int, std::string> cases[] = {
        {0, prompt},
        {1, prompt},
        {2, "This is not a valid filename.  Type another or press Esc to exit."},
        {3, "This device is full.  Type another filename or press Esc to exit."},
        {4, "This file was not found.  Type another filename or press Esc to exit."},
        {5, "This is not a Vellumar file.  Type another filename or press Esc to exit."},
        {6, "This file was made by an old version.  Type another, or press Esc to exit."},
        {7, "This file was made by an old version.  Use another file, or press Esc to exit."},
        {8, "This path was not found.  Type a new path, or press Esc to exit."},
        {9, "This file is in use.  Type another filename or press Esc to exit."},
        {10, "This file cannot be opened.  Type another filename or press Esc to exit."},
        {11, "Repairing this file needs write access.  Type another or press Esc to exit."},
        {12, prompt},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(SelectionMessage(code), text) << code;
    EXPECT_EQ(PromptMessage(), prompt);
    EXPECT_EQ(CreateQuestion(),
              "To create this file, press " + Enter437 + ".  To cancel, press Esc.");
}

class TitleScreenTest : public ShellTest {};

TEST_F(TitleScreenTest, FrameNameVersionAndLabel) {
    ShowTitleScreen(screen);
    EXPECT_EQ(console.cursorShape(), CursorShape::Hidden);
    const std::string row0 = Row(0);
    EXPECT_EQ(row0.substr(32, 15), "V E L L U M A R");
    EXPECT_EQ(row0.substr(60, 20), "Ver. 2.00  10/31/85 ");
    for (int c = 0; c < 80; ++c) {
        // Eight letters with seven blanks between them take 15 columns, 32 to 46.
        const bool name = c >= 32 && c < 47;
        EXPECT_EQ(console.cell(0, c).attr, name ? 14 : 6) << c;
        EXPECT_EQ(console.cell(24, c), (Cell{' ', 6})) << c;
        EXPECT_EQ(console.cell(1, c), (Cell{0xC4, 6})) << c;
        EXPECT_EQ(console.cell(23, c), (Cell{0xC4, 6})) << c;
    }
    EXPECT_EQ(Row(21).substr(43, 9), "Filename:");  // ends at column 51
    // Column 52 is the gap before column 53, where the file prompt tests place their field on this
    // row.
    EXPECT_EQ(console.cell(21, 52).ch, ' ');
    // The logo: 19 columns from column 10, rows 3 to 21, in the work attribute.
    for (int r = 3; r <= 21; ++r) {
        EXPECT_NE(console.cell(r, 10).ch, ' ') << r;
        EXPECT_NE(console.cell(r, 28).ch, ' ') << r;
        // Column 28 is the last of the 19, so a blank at 29 shows that the logo is no wider.
        EXPECT_EQ(console.cell(r, 29).ch, ' ') << r;
        EXPECT_EQ(console.cell(r, 10).attr, 3) << r;
    }
    // The mark is in attribute 1 on a colour adapter.
    EXPECT_EQ(console.cell(16, 43).attr, 1);
    EXPECT_EQ(console.cell(15, 54).attr, 4);
    EXPECT_EQ(console.cell(19, 43).ch, 'Q');
}

TEST(TitleScreenMonoTest, MarkInWorkAttributeOnMonochrome) {
    // The monochrome setting is given when the console is built, so this test makes its own
    // instead of using the fixture's.
    HeadlessConsole console(false);
    Screen screen(console);
    screen.ScreenInit();
    ShowTitleScreen(screen);
    EXPECT_EQ(console.cell(16, 43).attr, 3);
}

}  // namespace
}  // namespace vellumar::test

namespace vellumar::test {
namespace {

TEST_F(TitleScreenTest, LogoAnimationMovesTheSheetUpAndLeftInThreeSteps) {
    ShowTitleScreen(screen);
    std::vector<std::string> steps;  // the screen at each pause
    // The callback is run at each pause, and the three steps make four of them.
    AnimateLogo(screen, [&] { steps.push_back(console.text()); });
    EXPECT_EQ(steps.size(), 4u);
    // After the last step: the solid sheet in attribute 11 at rows 6 to 12
    // from column 4, the outline of step 3 at rows 5 to 11 from column 6.
    EXPECT_EQ(console.cell(6, 4), (Cell{0xDC, 11}));   // ▄
    EXPECT_EQ(console.cell(12, 4), (Cell{0xDF, 11}));  // ▀
    EXPECT_EQ(console.cell(12, 22), (Cell{0xDF, 11}));
    // The outline is as large as the sheet, 7 rows by 19 columns, but lies one row higher and two
    // columns further right, so its top edge and right side show past the sheet.
    EXPECT_EQ(console.cell(5, 6), (Cell{0xDA, 3}));   // ┌ above the sheet
    EXPECT_EQ(console.cell(5, 24), (Cell{0xBF, 3}));  // ┐
    EXPECT_EQ(console.cell(8, 24), (Cell{0xB3, 3}));  // │ right of the sheet
    // The credits to the right stay.
    EXPECT_EQ(Row(4).substr(32, 30), "The flat-file database manager");
}

}  // namespace
}  // namespace vellumar::test
