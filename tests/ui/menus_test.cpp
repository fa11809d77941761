/*
 * Checks the menus' label table, the line built from it and the choice made on it with keys. The
 * interactive tests push a key script and then call RunMenu, which reads the script and returns
 * the chosen entry's number, counted from 1, or 0 for Esc. Leaving clears row 24, so what the user
 * sees is copied in the console's onRead hook, which runs just before a key is taken. For Alt
 * letters GetKey has to run first: RunMenu gets no letter as an argument and relies on what the
 * shared key reader took in.
 */
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace vellumar::test {
namespace {

using MenusTest = UiTest;

TEST(MenuTable, LabelsAreExactCodePage437) {
    EXPECT_EQ(MenuLabels(0), (std::vector<std::string>{"Find", "Add", "Modify", "Remove", "Sort",
                                                       "Output", "Layout", "Define"}));
    // Each arrow is a single byte, 0x18 or 0x19, which code page 437 shows as an up or down arrow;
    // a UTF-8 arrow takes three bytes and would not match.
    EXPECT_EQ(MenuLabels(10), (std::vector<std::string>{"Ascending (\x18)", "Descending (\x19)"}));
    // The trailing blank matters: it makes Gray as wide as White, so the entries of both colour
    // rows line up from column 11 on.
    EXPECT_EQ(MenuLabels(22).front(), "Gray ");
    EXPECT_EQ(MenuLabels(22).size(), 14u);
    EXPECT_TRUE(MenuLabels(20).empty());
    EXPECT_TRUE(MenuLabels(30).empty());
    for (int m = 0; m < MenuCount; ++m)
        for (const std::string& label : MenuLabels(m)) EXPECT_LE(label.size(), 21u) << m;
}

TEST(MenuLineLayout, SeparatorsNarrowUntilTheLineFits) {
    struct Case {
        std::vector<std::string> labels;
        std::string line;
        // Columns of the "_" cells. The second marker sits at 4 + 71 + 2 = 77, at 3 + 72 + 1 = 76
        // and at 2 + 76 + 1 = 79. In the last case that is the final column, so the marker
        // survives although its label is cut off.
        std::vector<int> markers;
    } cases[] = {
        // W = 72 + 8 = 80: the wide separator still fits.
        {{std::string(71, 'a'), "b"}, "  _ " + std::string(71, 'a') + "  _ b", {2, 77}},
        // W = 81, W - 2 = 79: one blank less.
        {{std::string(72, 'a'), "b"}, " _ " + std::string(72, 'a') + " _ b", {1, 76}},
        // W = 84, W - 2 = 82: no blank after the marker, and the line is cut at 80.
        {{std::string(76, 'a'), "bc"}, " _" + std::string(76, 'a') + " _", {1, 79}},
    };
    for (const Case& c : cases) {
        std::vector<int> markers;
        EXPECT_EQ(MenuLine(c.labels, markers), c.line);
        EXPECT_EQ(markers, c.markers);
    }
}

TEST_F(MenusTest, MainMenuLineAndHighlight) {
    menus.ShowMenu(0);
    const std::string line =
        "  _ Find  _ Add  _ Modify  _ Remove  _ Sort  _ Output  _ Layout  _ Define";
    EXPECT_EQ(Bytes(24), Line(line));
    EXPECT_EQ(Attrs(24), Fill(80, 6));

    std::vector<std::string> rows, attrs;
    std::vector<int> cursor;
    console.onRead = [&] {
        rows.push_back(Bytes(24));
        attrs.push_back(Attrs(24));
        cursor.push_back(console.cursorCol());
    };
    console.pushKeys("{Right}{Enter}");
    EXPECT_EQ(menus.RunMenu(0), 2);
    ASSERT_EQ(rows.size(), 2u);
    std::string first = line;
    first[2] = '\xFE';
    EXPECT_EQ(rows[0], Line(first));
    // The highlight covers marker, blank and label: for Find 1 + 1 + 4 = 6 cells from column 2,
    // for Add 5 cells from column 10.
    EXPECT_EQ(attrs[0], Fill(2, 6) + Fill(6, 14) + Fill(72, 6));
    EXPECT_EQ(cursor[0], 2);
    std::string second = line;
    second[10] = '\xFE';
    EXPECT_EQ(rows[1], Line(second));
    EXPECT_EQ(attrs[1], Fill(10, 6) + Fill(5, 14) + Fill(65, 6));
    EXPECT_EQ(cursor[1], 10);
    // Leaving clears the menu row.
    EXPECT_EQ(Bytes(24), Line(""));
    EXPECT_EQ(Attrs(24), Fill(80, 6));
}

TEST_F(MenusTest, MovementKeysAndLetters) {
    struct Case {
        int menu;
        std::string script;
        // Left from entry 1 wraps to 8, and Right from 8 wraps to 1. Two Tabs and a ShiftTab go 1,
        // 2, 3, 2. A letter only moves the highlight, so Enter must follow; q matches nothing, and
        // Up and PgDn do nothing in this one-row menu.
        int result;
    } cases[] = {
        {0, "{Left}{Enter}", 8},
        {0, "{End}{Right}{F10}", 1},
        {0, "{Tab}{Tab}{ShiftTab}{Enter}", 2},
        {0, "  {Backspace}{Enter}", 2},
        {0, "{End}{Home}{Enter}", 1},
        {0, "o{Enter}", 6},
        {0, "L{Enter}", 7},
        {0, "s{Enter}", 5},
        {0, "q{Enter}", 1},
        {0, "{Up}{PgDn}{Enter}", 1},
        {0, "{Right}{Esc}", 0},
        {12, "r{Enter}", 2},
    };
    for (const Case& c : cases) {
        console.pushKeys(c.script);
        EXPECT_EQ(menus.RunMenu(c.menu), c.result) << c.script;
        // The cases share one console, so a key left over would be read by the next case.
        EXPECT_EQ(console.keysLeft(), 0u) << c.script;
    }
}

TEST_F(MenusTest, LettersCycleThroughEntriesInEitherCase) {
    std::vector<int> cursor;
    console.onRead = [&] { cursor.push_back(console.cursorCol()); };
    console.pushKeys("DdD{Esc}");
    // Four reads give four columns: the start, then one after each letter. After DIF no later
    // entry begins with D, so the third letter wraps round to dBASE II.
    EXPECT_EQ(menus.RunMenu(18), 0);
    // Markers of menu 18: Vellumar 2, ASCII 14, dBASE II 23, DIF 35, Tollander 42.
    EXPECT_EQ(cursor, (std::vector<int>{2, 23, 35, 23}));
}

TEST_F(MenusTest, AltLetterPicksFromTheBrowseScreen) {
    struct Case {
        int menu;
        const char* script;
        int result;
    } cases[] = {
        {0, "{Alt+F}", 1},  // entry 1 itself
        {0, "{Alt+D}", 8},
        {18, "{Alt+D}", 3},  // dBASE II: "DIF" begins differently
        {1, "{Alt+S}", 1},
    };
    for (const Case& c : cases) {
        console.pushKeys(c.script);
        // GetKey uses up the whole script, so RunMenu has to pick the entry without reading a key.
        ASSERT_EQ(keys.GetKey(), key::F2);
        EXPECT_EQ(menus.RunMenu(c.menu), c.result) << c.script;
        EXPECT_EQ(console.keysLeft(), 0u);
    }
}

TEST_F(MenusTest, AltLetterWithoutUniqueEntryLeavesMenuOpen) {
    // No entry of the main menu begins with Z: the highlight stays on Find.
    console.pushKeys("{Alt+Z}{Right}{Enter}");
    ASSERT_EQ(keys.GetKey(), key::F2);
    std::vector<int> cursor;
    console.onRead = [&] { cursor.push_back(console.cursorCol()); };
    EXPECT_EQ(menus.RunMenu(0), 2);
    EXPECT_EQ(cursor, (std::vector<int>{2, 10}));

    // "Wide" and "Wide compressed" share their first character: W only highlights.
    console.pushKeys("{Alt+W}{Enter}");
    ASSERT_EQ(keys.GetKey(), key::F2);
    // The letter moves the highlight to entry 3, and the Enter still in the queue confirms it.
    EXPECT_EQ(menus.RunMenu(14), 3);
}

TEST_F(MenusTest, ColourMenuUsesTwoRows) {
    console.pushKeys("{Alt+R}{Enter}");
    ASSERT_EQ(keys.GetKey(), key::F2);
    // The screen as it stands when Enter is read: the first Red highlighted.
    std::string row23, attrs23, row24, attrs24;
    int curRow = 0, curCol = 0;
    console.onRead = [&] {
        row23 = Bytes(23);
        attrs23 = Attrs(23);
        row24 = Bytes(24);
        attrs24 = Attrs(24);
        curRow = console.cursorRow();
        curCol = console.cursorCol();
    };
    EXPECT_EQ(menus.RunMenu(22), 2);  // the first Red; the second keeps the menu open
    EXPECT_EQ(console.keysLeft(), 0u);

    EXPECT_EQ(row23, Line("  _ Gray   \xFE Red  _ Purple  _ Blue  _ Sky blue  _ Green  _ Brown"));
    EXPECT_EQ(row24, Line("  _ White  _ Red  _ Purple  _ Blue  _ Sky blue  _ Green  _ Yellow"));
    // Labels keep their own colour even when highlighted: Red stays 4 and only its marker turns to
    // 14. Row 24 uses the colours of row 23 plus 8, so Red is 12 there.
    EXPECT_EQ(attrs23, Fill(4, 6) + Fill(5, 7) + Fill(2, 6) + Fill(1, 14) + Fill(1, 6) +
                           Fill(3, 4) + Fill(4, 6) + Fill(6, 5) + Fill(4, 6) + Fill(4, 1) +
                           Fill(4, 6) + Fill(8, 3) + Fill(4, 6) + Fill(5, 2) + Fill(4, 6) +
                           Fill(5, 6) + Fill(16, 6));
    EXPECT_EQ(attrs24, Fill(4, 6) + Fill(5, 15) + Fill(4, 6) + Fill(3, 12) + Fill(4, 6) +
                           Fill(6, 13) + Fill(4, 6) + Fill(4, 9) + Fill(4, 6) + Fill(8, 11) +
                           Fill(4, 6) + Fill(5, 10) + Fill(4, 6) + Fill(6, 14) + Fill(15, 6));
    EXPECT_EQ(curRow, 23);
    EXPECT_EQ(curCol, 11);
    // Only row 24 is cleared on leaving.
    EXPECT_EQ(Bytes(24), Line(""));
    EXPECT_EQ(Bytes(23, 0, 9), "  _ Gray ");
}

TEST_F(MenusTest, ColourMenuUpAndDownSwitchRows) {
    struct Case {
        const char* script;
        // A row holds seven entries, so Down adds 7 and Up takes 7 away: 2 becomes 9, and 14
        // becomes 7. Left from 1 wraps across both rows to 14.
        int result;
    } cases[] = {
        {"{Down}{Enter}", 8},    {"{Down}{Up}{Enter}", 1}, {"{Right}{Down}{Enter}", 9},
        {"{End}{Up}{Enter}", 7}, {"Y{Enter}", 14},         {"r{Enter}", 2},
        {"{Left}{Enter}", 14},   {"{Down}{Down}{Esc}", 0},
    };
    for (const Case& c : cases) {
        console.pushKeys(c.script);
        EXPECT_EQ(menus.RunMenu(22), c.result) << c.script;
    }
    // The highlight moves the marker only; the old one returns to "_" in attribute 6.
    console.pushKeys("{Down}{Esc}");
    menus.RunMenu(22);
    // Row 23 is not cleared on leaving, so the cell can still be read after Esc. Column 2 holds
    // the marker of entry 1, which Down has left.
    EXPECT_EQ(console.cell(23, 2), (Cell{'_', 6}));
}

}  // namespace
}  // namespace vellumar::test
