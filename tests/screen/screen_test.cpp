/*
 * Checks a text screen by drawing through Screen and reading characters and attributes back from
 * the in-memory console beneath it, then checks the helpers for trimming, default extensions and
 * length-limited strings. The fixture builds the Screen on its own console, so both work on the
 * same cells and a test may also write to the console directly. Reading a row as one string lets a
 * single comparison cover the blanks around a text as well as the text. GoogleTest builds a fresh
 * fixture for each test, so nothing drawn carries over.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/headless.h"
#include "platform/recovery.h"
#include "screen/screen.h"
#include "screen/text_utils.h"
#include "support/screen_cells.h"

namespace vellumar::test {
namespace {

class ScreenTest : public ::testing::Test {
  protected:
    // Must stay declared before screen: members are constructed in declaration order, and screen
    // is built from this one.
    HeadlessConsole console;
    Screen screen{console};

    std::string Bytes(int row, int col = 0, int count = 80) const {
        return testsupport::CellBytes(console, row, col, count);
    }
    std::string Attrs(int row, int col = 0, int count = 80) const {
        return testsupport::CellAttrs(console, row, col, count);
    }
    static std::string Fill(int count, int attr) { return testsupport::Fill(count, attr); }
    // Text padded with blanks to 80 bytes.
    static std::string Line(std::string text) {
        // resize also cuts, so an expected text longer than 80 bytes would silently lose its tail.
        text.resize(80, ' ');
        return text;
    }
};

const std::string Rule(80, '\xC4');

TEST_F(ScreenTest, TitleFrameCentresTitleAndDrawsFrame) {
    // A stray cell in the middle shows that drawing the frame also clears the body rows, character
    // and attribute alike.
    console.put(10, 10, 'x', 0x1F);
    screen.ShowTitleFrame("Fifteen chars!!");  // 15 characters
    // The title starts at (80 - 15) / 2 = 32, rounded down, which leaves 33 blanks on its right.
    EXPECT_EQ(Bytes(0), Line(std::string(32, ' ') + "Fifteen chars!!"));
    EXPECT_EQ(Attrs(0), Fill(80, 6));
    EXPECT_EQ(Bytes(1), Rule);
    EXPECT_EQ(Attrs(1), Fill(80, 6));
    EXPECT_EQ(Bytes(23), Rule);
    EXPECT_EQ(Attrs(23), Fill(80, 6));
    EXPECT_EQ(Bytes(24), Line(""));
    EXPECT_EQ(Attrs(24), Fill(80, 6));
    for (int r = 2; r <= 22; ++r) {
        EXPECT_EQ(Bytes(r), Line("")) << r;
        EXPECT_EQ(Attrs(r), Fill(80, 3)) << r;
    }
}

TEST_F(ScreenTest, PageIndicatorAndTopRightSaveRestore) {
    struct Case {
        bool up, down;
        std::string text;
    } cases[] = {{false, false, "       "},
                 {false, true, "  Pg \x19 "},
                 {true, false, "  Pg \x18 "},
                 {true, true, "  Pg \x12 "}};
    for (const Case& c : cases) {
        screen.ShowPageIndicator(c.up, c.down);
        EXPECT_EQ(Bytes(0, 72, 7), c.text);
        EXPECT_EQ(Attrs(0, 72, 7), Fill(7, 6));
    }
    // The digits and the unusual attribute differ from any indicator text, so getting them back
    // proves that both halves of each cell were saved.
    screen.PutText(0x4F, 0, 72, "1234567");
    screen.SaveTopRight();
    screen.ShowPageIndicator(true, false);
    screen.RestoreTopRight();
    EXPECT_EQ(Bytes(0, 72, 7), "1234567");
    EXPECT_EQ(Attrs(0, 72, 7), Fill(7, 0x4F));
}

TEST_F(ScreenTest, WindowPositionsAreMappedAndClipped) {
    struct Case {
        WindowOrigin window;
        int row, col;
        std::string text;
        // The expected row is row - window.row + 1 and the column is col - window.col - 1. With
        // window {0, 20}, column 25 lands on 4 and column 19 on -2, which drops two characters.
        // With window {10, 0}, row 31 lands on 22, the last row that takes text, while 32 and 10
        // land on 23 and 1 and draw nothing.
        int screenRow;
        std::string rowBytes;  // what the screen row holds afterwards
    } cases[] = {
        {{0, 0}, 1, 1, "abc", 2, Line("abc")},
        {{0, 20}, 1, 25, "abc", 2, Line("    abc")},
        {{0, 20}, 1, 19, "abcdef", 2, Line("cdef")},  // starts left of the window
        {{0, 0}, 1, 78, "abcdef", 2, Line(std::string(77, ' ') + "abc")},  // cut at the right
        {{10, 0}, 31, 1, "abc", 22, Line("abc")},                          // last window row
        {{10, 0}, 32, 1, "abc", 23, Line("")},                             // below the window
        {{10, 0}, 10, 1, "abc", 1, Line("")},                              // above the window
    };
    for (const Case& c : cases) {
        // Several cases share row 2, so text left by the one before would spoil the comparison of
        // the whole row.
        screen.ClearRows(0, 24, 3);
        screen.PutTextInWindow(c.window, 0x1E, c.row, c.col, c.text);
        EXPECT_EQ(Bytes(c.screenRow), c.rowBytes) << c.row << "," << c.col;
    }
    // Attributes and characters alone follow the same clipping.
    screen.ClearRows(0, 24, 3);
    // Column 19 maps to -2, so two of the four cells fall off the left edge and columns 0 and 1
    // are coloured.
    screen.SetAttributesInWindow({0, 20}, 0x70, 1, 19, 4);
    EXPECT_EQ(Attrs(2, 0, 4), std::string("\x70\x70\x03\x03"));
    // Column 20 maps to -1, so the x is lost, while the attributes set just before stay as they
    // were.
    screen.PutCharsInWindow({0, 20}, 1, 20, "xyz");
    EXPECT_EQ(Bytes(2, 0, 3), "yz ");
    EXPECT_EQ(Attrs(2, 0, 3), std::string("\x70\x70\x03"));
}

TEST_F(ScreenTest, CharsAndAttributesChangeSeparately) {
    screen.PutText(0x1E, 5, 10, "hello");
    screen.PutChars(5, 11, "EL");
    // Colours columns 13 to 17, past the end of the word, so the blank at column 15 changes too.
    screen.SetAttributes(0x70, 5, 13, 5);
    EXPECT_EQ(Bytes(5, 10, 6), "hELlo ");
    EXPECT_EQ(Attrs(5, 10, 6), std::string("\x1E\x1E\x1E\x70\x70\x70"));
    // A text never wraps onto the next row.
    screen.PutText(0x1E, 5, 78, "wrap");
    // Only two characters fit from column 78; the rest must be dropped, not carried to row 6.
    EXPECT_EQ(Bytes(6, 0, 2), "  ");
}

TEST_F(ScreenTest, SaveRectRestoresCellsRowByRow) {
    for (int r = 3; r <= 5; ++r) screen.PutText(static_cast<std::uint8_t>(r), r, 0, "ABCDEFGH");
    // The arguments are top, left, bottom, right, both ends included: 3 rows by 3 columns make 9
    // cells.
    SavedRect saved = screen.SaveRect(3, 2, 5, 4);
    ASSERT_EQ(saved.cells.size(), 9u);
    // Cells are stored row by row, so index 3 is the first cell of the second row: column 2 of row
    // 4, whose attribute is its row number.
    EXPECT_EQ(saved.cells[3], (Cell{'C', 4}));
    screen.ClearRows(0, 24, 7);
    screen.RestoreRect(saved);
    for (int r = 3; r <= 5; ++r) {
        EXPECT_EQ(Bytes(r, 0, 6), "  CDE ");
        EXPECT_EQ(Attrs(r, 2, 3), Fill(3, r));
    }
}

TEST_F(ScreenTest, ScrollMovesWindowAndZeroLinesClears) {
    for (int r = 2; r <= 5; ++r) screen.PutText(3, r, 0, std::string(1, char('a' + r - 2)) + "xx");
    // Scrolls columns 0 and 1 only. The x in column 2 stays on each row, which is why the emptied
    // bottom row reads as two blanks and an x.
    screen.ScrollUp(1, 2, 0, 5, 1, 0x30);
    EXPECT_EQ(Bytes(2, 0, 3) + Bytes(3, 0, 3) + Bytes(4, 0, 3) + Bytes(5, 0, 3), "bxxcxxdxx  x");
    EXPECT_EQ(Attrs(5, 0, 3), std::string("\x30\x30\x03"));
    // Rows 2 and 3 move to 4 and 5, and what was in 4 and 5 is lost.
    screen.ScrollDown(2, 2, 0, 5, 1, 0x30);
    EXPECT_EQ(Bytes(2, 0, 3) + Bytes(3, 0, 3) + Bytes(4, 0, 3) + Bytes(5, 0, 3), "  x  xbxxcxx");
    screen.ScrollUp(0, 2, 0, 5, 79, 0x12);
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(Attrs(r), Fill(80, 0x12));
}

TEST_F(ScreenTest, RuleBeepAndCursorShapes) {
    screen.DrawRule(23);
    EXPECT_EQ(Bytes(23), Rule);
    screen.Beep();
    EXPECT_EQ(console.tones(), (std::vector<int>{2712, 3224, 4066}));

    // ScreenInit has to run after this, since the shape found then is the one ScreenRestore brings
    // back.
    console.setCursorShape(CursorShape::HalfBlock);
    screen.ScreenInit();
    screen.SetCursorShape(0);
    EXPECT_EQ(console.cursorShape(), CursorShape::Hidden);
    screen.SetCursorShape(1);
    EXPECT_EQ(console.cursorShape(), CursorShape::Underline);
    screen.ScreenRestore();
    EXPECT_EQ(console.cursorShape(), CursorShape::HalfBlock);
}

TEST(TextUtils, TrimAndDefaultExtension) {
    EXPECT_EQ(TrimRight("  a b  "), "  a b");
    EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("    "), "");
    EXPECT_EQ(AddDefaultExtension(14, "people", ".db"), "people.db");
    // The limit of 14 counts the extension, so the name is cut to 14 - 3 = 11 characters to keep
    // .db whole.
    EXPECT_EQ(AddDefaultExtension(14, "abcdefghijklmn", ".db"), "abcdefghijk.db");
    EXPECT_EQ(AddDefaultExtension(14, "old.dat", ".db"), "old.dat");
}

struct RecordingReporter : InternalErrorReporter {
    std::vector<int> codes;
    void internalError(int code) override { codes.push_back(code); }
};

TEST(TextUtils, OverlongResultIsAnInternalError) {
    RecordingReporter reporter;
    EXPECT_EQ(CheckedCopy(reporter, "abc", 3), "abc");
    EXPECT_THROW(CheckedCopy(reporter, "abcd", 3), Abort);
    std::string dest = "ab";
    CheckedAppend(reporter, dest, "c", 3);
    // dest already holds its 3 characters. The append must throw before changing it, which the
    // next check confirms.
    EXPECT_THROW(CheckedAppend(reporter, dest, "d", 3), Abort);
    EXPECT_EQ(dest, "abc");
    // Each overflow is reported once before the throw, and the calls that fit report nothing.
    EXPECT_EQ(reporter.codes, (std::vector<int>{StringCapacityError, StringCapacityError}));
}

}  // namespace
}  // namespace vellumar::test
