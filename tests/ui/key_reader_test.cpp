/*
 * Checks how raw console keys become the codes GetKey returns, and which keys it deals with
 * itself: Ins, F1, Alt with a letter and dead-key pairs. One raw key can yield no code, one, or
 * several that wait for later calls. Tests queue keys first and then call GetKey; on an empty
 * queue the console throws ScriptEnded, which shows that nothing was left over.
 */
#include <vector>

#include "ui_fixture.h"

namespace vellumar::test {
namespace {

using KeyReaderTest = UiTest;

TEST_F(KeyReaderTest, TranslatesKeysToCodes) {
    console.pushKeys("a{Enter}{F2}{PgDn}{Ctrl+Up}{Ctrl+Del}{GreyPlus}{ShiftTab}");
    const std::vector<int> want = {'a',         key::Enter,   key::F2,  key::PgDn,
                                   key::CtrlUp, key::CtrlDel, key::F10, key::ShiftTab};
    for (int code : want) {
        EXPECT_EQ(keys.GetKey(), code);
        EXPECT_EQ(keys.LastKey, code);
    }
    EXPECT_THROW(keys.GetKey(), ScriptEnded);
}

TEST_F(KeyReaderTest, InsTogglesInsertModeAndShowsItsCursor) {
    std::vector<CursorShape> shapes;
    // Four keys are read for two GetKey calls, as Ins is consumed inside. Each shape is the one
    // showing before its key takes effect, so the block appears from the second read.
    console.onRead = [&] { shapes.push_back(console.cursorShape()); };
    console.pushKeys("{Ins}x{Ins}y");
    EXPECT_EQ(keys.GetKey(), 'x');
    EXPECT_TRUE(keys.InsertMode);
    EXPECT_EQ(keys.GetKey(), 'y');
    EXPECT_FALSE(keys.InsertMode);
    EXPECT_EQ(shapes, (std::vector<CursorShape>{CursorShape::Underline, CursorShape::HalfBlock,
                                                CursorShape::HalfBlock, CursorShape::Underline}));
    EXPECT_EQ(console.cursorShape(), CursorShape::Hidden);
}

TEST_F(KeyReaderTest, F1RunsHelpWhereF1IsAnOrdinaryKey) {
    int helpRuns = 0;
    int keyInHelp = 0;
    keys.showHelp = [&] {
        ++helpRuns;
        EXPECT_TRUE(keys.InHelp);
        // This call is nested in the outer GetKey. It takes the second F1 as a plain code because
        // InHelp is set, and leaves z for the outer call.
        keyInHelp = keys.GetKey();
    };
    console.pushKeys("{F1}{F1}z");
    EXPECT_EQ(keys.GetKey(), 'z');
    EXPECT_EQ(helpRuns, 1);
    EXPECT_EQ(keyInHelp, key::F1);
    EXPECT_FALSE(keys.InHelp);
}

TEST_F(KeyReaderTest, AltLetterOpensMenuAndPicks) {
    // This one key yields F2, then the letter for the waiting menu, then MenuPick. The later two
    // calls read nothing from the console.
    console.pushKeys("{Alt+F}");
    EXPECT_EQ(keys.GetKey(), key::F2);
    EXPECT_TRUE(keys.AltPicked);
    keys.MenuWaiting = true;
    EXPECT_EQ(keys.GetKey(), 'F');
    EXPECT_EQ(keys.GetKey(), key::MenuPick);
    EXPECT_EQ(keys.PendingState, 0);

    // A letter that no menu asks for is dropped.
    console.pushKeys("{Alt+M}q");
    EXPECT_EQ(keys.GetKey(), key::F2);
    EXPECT_EQ(keys.GetKey(), 'q');
    EXPECT_FALSE(keys.AltPicked);
}

// Codes 0x10 to 0x32 are covered and both neighbours give 0. Codes inside the range that belong to
// no letter, such as 0x1C and 0x2A, still give a character, in lower case.
TEST(AltLetterTable, CoversTheLetterRows) {
    EXPECT_EQ(AltLetter(0x10), 'Q');
    EXPECT_EQ(AltLetter(0x1B), ']');
    EXPECT_EQ(AltLetter(0x1C), 'c');
    EXPECT_EQ(AltLetter(0x1E), 'A');
    EXPECT_EQ(AltLetter(0x29), '`');
    EXPECT_EQ(AltLetter(0x2A), 'x');
    EXPECT_EQ(AltLetter(0x2B), '\\');
    EXPECT_EQ(AltLetter(0x32), 'M');
    EXPECT_EQ(AltLetter(0x33), 0);
    EXPECT_EQ(AltLetter(0x0F), 0);
}

TEST_F(KeyReaderTest, DeadKeyPairsCombine) {
    // The third 255 meets an a, which forms no pair, so the 255 is returned alone and the a is
    // held for the next call.
    console.pushKey({255, 0});
    console.pushKey({255, 0});
    console.pushKey({255, 0});
    console.pushKeys("a");
    EXPECT_EQ(keys.GetKey(), 255);  // the pair 255 255
    EXPECT_EQ(keys.GetKey(), 255);  // a lead-in followed by a key outside the table
    EXPECT_EQ(keys.PendingState, 2);
    EXPECT_EQ(keys.GetKey(), 'a');
    EXPECT_THROW(keys.GetKey(), ScriptEnded);
}

TEST_F(KeyReaderTest, IdleHookRunsOnceAfterLongWait) {
    int idleRuns = 0;
    keys.idle = [&](bool& waiting) {
        ++idleRuns;
        waiting = false;
    };
    console.pushKeys("ab");
    // One empty poll short of the limit, so the hook must not run yet.
    console.emptyPolls = KeyReader::IdlePolls - 1;
    EXPECT_EQ(keys.GetKey(), 'a');
    EXPECT_EQ(idleRuns, 0);
    console.emptyPolls = KeyReader::IdlePolls;
    EXPECT_EQ(keys.GetKey(), 'b');
    EXPECT_EQ(idleRuns, 1);
    // After the flush the reader blocks instead of polling on.
    console.polls = 0;
    console.emptyPolls = 3 * KeyReader::IdlePolls;
    console.pushKeys("c");
    EXPECT_EQ(keys.GetKey(), 'c');
    EXPECT_EQ(idleRuns, 2);
    EXPECT_EQ(console.polls, KeyReader::IdlePolls);
}

TEST_F(KeyReaderTest, SetHelpTopicPaintsTitleLine) {
    keys.SetHelpTopic(12);
    EXPECT_EQ(keys.HelpTopic, 12);
    EXPECT_EQ(Bytes(0, 0, 30), "F1: Help  F2: Menu            ");
    EXPECT_EQ(Attrs(0, 0, 30), Fill(30, 6));
}

}  // namespace
}  // namespace vellumar::test
