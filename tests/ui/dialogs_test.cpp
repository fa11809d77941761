/*
 * Drives the one-line field editor and the prompt, message, confirmation and cancel lines with
 * scripted keys, then compares the screen cells, attributes, cursor and tones they leave. Keys are
 * queued before the call that reads them, and console.onRead looks at the screen at the moment a
 * key is asked for, which is how the state during an edit is seen. Settings in menus.edit and keys
 * last from one call to the next within a test, so some checks depend on the calls before them.
 */
#include <string>

#include "ui_fixture.h"

namespace vellumar::test {
namespace {

// The constants put the field on the prompt row, with cells to spare on both sides, so that
// painting outside it would show.
class DialogsTest : public UiTest {
  protected:
    static constexpr int Row = 24, Col = 10, Max = 5;
    static constexpr std::uint8_t Attr = 3;

    // Runs EditLine on a field of 5 cells at row 24, column 10.
    bool Edit(std::string& text, const std::string& script, bool digitsOnly = false) {
        console.pushKeys(script);
        return menus.EditLine(Max, text, Row, Col, Attr, digitsOnly);
    }
};

TEST_F(DialogsTest, EditLineKeys) {
    // Insert mode changes what Backspace does inside the text: "abcde" with the cursor on c
    // becomes "acde" when inserting but "a cde" when overwriting. In the last case a to d fill
    // four cells, then e, f and g land in turn on the fifth, giving "abcdg".
    struct Case {
        bool insert;
        std::string text, script, want;
    } cases[] = {
        {true, "abcde", "{Right}{Right}x{Enter}", "abxcd"},  // full: the last character goes
        {false, "abcde", "{Right}{Right}x{Enter}", "abxde"},
        {true, "abcde", "{End}x{Enter}", "abcdx"},
        {false, "ab", "{End}{Right}{Right}z{Enter}", "ab  z"},  // padded up to the cursor
        {false, "abcde", "{End}{Backspace}{Enter}", "abcd"},    // last cell of a full field
        {false, "abcde", "{Right}{Right}{Backspace}{Enter}", "a cde"},
        {true, "abcde", "{Right}{Right}{Backspace}{Enter}", "acde"},
        {false, "abc", "{End}{Backspace}{Backspace}{Enter}", "a"},
        {false, "abc", "{Backspace}{Enter}", "abc"},
        {false, "abc", "{Right}{Del}{Enter}", "ac"},
        {false, "abc", "{End}{Del}{Enter}", "abc"},
        {false, "abcde", "{Right}{Right}{Ctrl+Del}{Enter}", "ab"},
        {false, "abc", "{End}{Home}x{Enter}", "xbc"},
        {false, "abc", "{Right}{ShiftTab}y{Enter}", "ybc"},
        {false, "abc", "{Left}{Tab}{F2}{PgDn}x{Enter}", "xbc"},
        {false, "", "abcdefg{Enter}", "abcdg"},  // the cursor stays on the last cell
    };
    for (const Case& c : cases) {
        // InsertMode belongs to the key reader and outlives an edit, so each case sets it.
        keys.InsertMode = c.insert;
        std::string text = c.text;
        EXPECT_TRUE(Edit(text, c.script)) << c.script;
        EXPECT_EQ(text, c.want) << c.text << " " << c.script << " insert " << c.insert;
        // An edit that ended before its last key would leave keys behind and feed them to the next
        // case.
        EXPECT_EQ(console.keysLeft(), 0u);
    }
}

TEST_F(DialogsTest, EditLineDigitsOnly) {
    std::string text;
    // The letter and the point are dropped without a tone, while the blank is accepted.
    EXPECT_TRUE(Edit(text, "1a.2 3{Enter}", true));
    EXPECT_EQ(text, "12 3");
    EXPECT_EQ(console.toneCount(), 0);
}

TEST_F(DialogsTest, EditLinePaintsFieldAndRepaintsOnLeaving) {
    screen.ClearRows(24, 24, 6);
    std::string painted, paintedAttrs;
    int cursorCol = 0;
    // Each read overwrites the capture, so what remains is the screen as F10 was awaited, after
    // {Right} had taken effect.
    console.onRead = [&] {
        painted = Bytes(Row, Col, Max);
        paintedAttrs = Attrs(Row, Col, Max);
        cursorCol = console.cursorCol();
    };
    std::string text = "ab";
    EXPECT_TRUE(Edit(text, "{Right}{F10}"));
    // Unused cells show as \xFA while editing and turn to blanks on leaving; the attribute goes
    // from 11 back to the field's 3.
    EXPECT_EQ(painted, "ab\xFA\xFA\xFA");
    EXPECT_EQ(paintedAttrs, Fill(5, 11));
    EXPECT_EQ(cursorCol, Col + 1);
    EXPECT_EQ(Bytes(Row, Col - 1, Max + 2), " ab    ");
    EXPECT_EQ(Attrs(Row, Col - 1, Max + 2), Fill(1, 6) + Fill(5, 3) + Fill(1, 6));
    EXPECT_EQ(menus.edit.EditLastKey, key::F10);
    EXPECT_EQ(menus.edit.EditLastCol, Col + 1);

    // Kept field, and a start where the cursor was left.
    menus.edit.EditKeepField = true;
    menus.edit.EditFromStart = false;
    EXPECT_FALSE(Edit(text, "x{Esc}"));
    EXPECT_EQ(text, "ax");
    EXPECT_EQ(Bytes(Row, Col, Max), "ax\xFA\xFA\xFA");
    EXPECT_EQ(menus.edit.EditLastCol, Col + 2);
}

TEST_F(DialogsTest, EditLineF2ExitsOnlyWhenAsked) {
    std::string text = "abc";
    // By default F2 is passed over and the edit goes on to Enter.
    EXPECT_TRUE(Edit(text, "{F2}{Enter}"));
    menus.edit.EditF2Exits = true;
    EXPECT_FALSE(Edit(text, "{Right}{F2}"));
    EXPECT_EQ(menus.edit.EditLastKey, key::F2);
    EXPECT_EQ(menus.edit.EditLastCol, Col + 1);
}

TEST_F(DialogsTest, PromptAndMessageLines) {
    const std::string rule(80, '\xC4');
    // Outer blanks are trimmed and one blank is put on each side. The text starts at column 3
    // unless it must move left to fit: 76 characters and two blanks take 78 cells, so column 2. At
    // 79 characters there is no room for the leading blank.
    struct Case {
        std::string text;
        int column;
        std::string written;
    } cases[] = {
        {"Type a name.", 3, " Type a name. "},
        {"   Type a name.   ", 3, " Type a name. "},
        {std::string(79, 'p'), 0, std::string(79, 'p') + " "},
        {std::string(78, 'p'), 0, " " + std::string(78, 'p') + " "},
        {std::string(76, 'p'), 2, " " + std::string(76, 'p') + " "},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.written.size());
        menus.ShowPrompt(c.text);
        EXPECT_EQ(Bytes(24), Line(std::string(c.column, ' ') + c.written)) << c.text;
        EXPECT_EQ(Attrs(24), Fill(c.column, 6) + Fill(n, 14) + Fill(80 - c.column - n, 6));
        menus.ShowMessage(c.text);
        // On the message row the rule must show again wherever the new message does not reach,
        // such as columns 0 and 1 after the 80-cell message before it.
        EXPECT_EQ(Bytes(23), rule.substr(0, c.column) + c.written + rule.substr(c.column + n));
        EXPECT_EQ(Attrs(23), Fill(c.column, 6) + Fill(n, 14) + Fill(80 - c.column - n, 6));
    }
    menus.ShowPrompt("");
    EXPECT_EQ(Bytes(24), Line(""));
    EXPECT_EQ(Attrs(24), Fill(80, 6));
    menus.ShowMessage("");
    EXPECT_EQ(Bytes(23), rule);
    EXPECT_EQ(Attrs(23), Fill(80, 6));
}

// Each wrong key sounds three tones, so "ab" gives 6.
TEST_F(DialogsTest, ConfirmTakesEnterF10OrEscAndBeepsOtherwise) {
    struct Case {
        std::string script;
        bool result;
        int tones;
    } cases[] = {
        {"{Enter}", true, 0},   {"{F10}", true, 0},        {"{Esc}", false, 0},
        {"ab{Enter}", true, 6}, {"{Down}{Esc}", false, 3},
    };
    for (const Case& c : cases) {
        // The tone count runs on through all the cases, so the difference is checked.
        const int before = console.toneCount();
        menus.ShowMessage("Old message");
        console.pushKeys(c.script);
        EXPECT_EQ(menus.Confirm("Remove it?  Press \x11\xC4\xC4\xD9."), c.result) << c.script;
        EXPECT_EQ(console.toneCount() - before, c.tones) << c.script;
        // The question wipes the old message from row 23 and itself stays on row 24 after the
        // answer.
        EXPECT_EQ(Bytes(23), std::string(80, '\xC4'));
        EXPECT_EQ(Bytes(24), Line("    Remove it?  Press \x11\xC4\xC4\xD9. "));
    }
    // F1 shows help and is no answer.
    int helpRuns = 0;
    keys.showHelp = [&] { ++helpRuns; };
    int cursorRow = 0, cursorCol = 0;
    console.onRead = [&] {
        cursorRow = console.cursorRow();
        cursorCol = console.cursorCol();
    };
    console.pushKeys("{F1}{Enter}");
    EXPECT_TRUE(menus.Confirm("Sure?"));
    EXPECT_EQ(helpRuns, 1);
    EXPECT_EQ(cursorRow, 24);
    EXPECT_EQ(cursorCol, 79);
}

// Each call takes at most one key and does not wait for one. The queue is therefore met as a, F1,
// Esc, c and the bare character 27: two calls give false, the third true, and the next two false
// again. The four refused keys sound three tones each, 12 in all, and F1 is refused like the
// others.
TEST_F(DialogsTest, CheckCancelSeesEscOnceAndDropsOtherKeys) {
    EXPECT_FALSE(menus.CheckCancel());  // nothing typed
    console.pushKeys("a{F1}{Esc}c");
    console.pushKey({27, 0});  // an Esc character without the Esc key
    EXPECT_FALSE(menus.CheckCancel());
    EXPECT_FALSE(menus.CheckCancel());
    EXPECT_EQ(console.toneCount(), 6);
    EXPECT_TRUE(menus.CheckCancel());
    EXPECT_EQ(Bytes(24), Line("    (Please wait) "));
    EXPECT_FALSE(menus.CheckCancel());
    EXPECT_FALSE(menus.CheckCancel());
    EXPECT_FALSE(menus.CheckCancel());
    EXPECT_EQ(console.toneCount(), 12);
    EXPECT_EQ(console.keysLeft(), 0u);
}

}  // namespace
}  // namespace vellumar::test
