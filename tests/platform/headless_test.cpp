/*
 * Checks how key scripts turn into key events and how HeadlessConsole plays them back.
 * ParseKeyScript makes KeyEvent values from text such as {F2} or x; pushKeys queues them along
 * with {Snap} and {Wait} markers, and readKey takes them out in order, acting on the markers it
 * passes. Screen writes made between two reads end up in the snapshots, so the order of put and
 * readKey calls matters.
 */
#include "platform/headless.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vellumar {
namespace {

TEST(KeyScript, NamedKeysGiveBiosEvents) {
    struct Case {
        const char* script;
        // Character first, then scan code. Keys that type no character have 0 as the character, so
        // {F1} is {0, 0x3B}; characters typed by CP437 code alone, such as é, have scan code 0.
        KeyEvent key;
    };
    const Case cases[] = {
        {"{Enter}", {13, 0x1C}},
        {"{Esc}", {27, 0x01}},
        {"{Tab}", {9, 0x0F}},
        {"{ShiftTab}", {0, 0x0F}},
        {"{Backspace}", {8, 0x0E}},
        {"{F1}", {0, 0x3B}},
        {"{F2}", {0, 0x3C}},
        {"{F10}", {0, 0x44}},
        {"{Home}", {0, 0x47}},
        {"{Up}", {0, 0x48}},
        {"{PgUp}", {0, 0x49}},
        {"{Left}", {0, 0x4B}},
        {"{Right}", {0, 0x4D}},
        {"{End}", {0, 0x4F}},
        {"{Down}", {0, 0x50}},
        {"{PgDn}", {0, 0x51}},
        {"{Ins}", {0, 0x52}},
        {"{Del}", {0, 0x53}},
        {"{Ctrl+Left}", {0, 0x73}},
        {"{Ctrl+Right}", {0, 0x74}},
        {"{Ctrl+End}", {0, 0x75}},
        {"{Ctrl+PgDn}", {0, 0x76}},
        {"{Ctrl+Home}", {0, 0x77}},
        {"{Ctrl+PgUp}", {0, 0x84}},
        {"{Ctrl+Up}", {0, 0x90}},
        {"{Ctrl+Down}", {0, 0x96}},
        {"{Ctrl+Del}", {0, 0x9D}},
        {"{Alt+F}", {0, 0x21}},
        {"{Alt+q}", {0, 0x10}},
        {"{Alt+M}", {0, 0x32}},
        {"{GreyPlus}", {'+', 0x4E}},
        {"{{}", {'{', 0x1A}},
        {"{Ctrl+C}", {3, 0x2E}},
        {"a", {'a', 0x1E}},
        {"A", {'A', 0x1E}},
        {"1", {'1', 0x02}},
        {"+", {'+', 0x0D}},
        {" ", {' ', 0x39}},
        {"?", {'?', 0x35}},
        {"}", {'}', 0x1B}},
        {"é", {0x82, 0}},
        {"◄", {0x11, 0}},
    };
    for (const Case& c : cases) {
        const auto keys = ParseKeyScript(c.script);
        // Fatal, because keys[0] below must exist.
        ASSERT_EQ(keys.size(), 1u) << c.script;
        EXPECT_EQ(keys[0], c.key) << c.script;
    }
}

// An event with a character has that character as its key code, so the grey plus gives plain '+'
// despite its own scan code; the others compare equal to the key:: constants.
TEST(KeyScript, KeyCodesOfEvents) {
    const auto keys = ParseKeyScript("{F2}{Ctrl+Up}{GreyPlus}x");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(KeyCodeOf(keys[0]), key::F2);
    EXPECT_EQ(KeyCodeOf(keys[1]), key::CtrlUp);
    EXPECT_EQ(KeyCodeOf(keys[2]), '+');
    EXPECT_EQ(KeyCodeOf(keys[3]), 'x');
}

// An unknown name, a missing closing brace, an unknown name after good text, Alt with a digit, and
// a character that CP437 lacks.
TEST(KeyScript, BadScriptsAreRefused) {
    for (const char* bad : {"{Nope}", "{Enter", "ab{F11}", "{Alt+1}", "€"})
        EXPECT_THROW(ParseKeyScript(bad), std::invalid_argument) << bad;
}

// Scripted and single events share one queue. Reading past its end throws instead of blocking, so
// a program that asks for too many keys cannot hang a test.
TEST(HeadlessConsole, ReadsScriptInOrderThenEnds) {
    HeadlessConsole con;
    con.pushKeys("a{Enter}");
    con.pushKey(KeyEvent{0, 0x3C});
    EXPECT_EQ(con.keysLeft(), 3u);
    EXPECT_TRUE(con.keyWaiting());
    EXPECT_EQ(con.readKey(), (KeyEvent{'a', 0x1E}));
    EXPECT_EQ(con.readKey(), (KeyEvent{13, 0x1C}));
    EXPECT_EQ(con.readKey(), (KeyEvent{0, 0x3C}));
    EXPECT_FALSE(con.keyWaiting());
    EXPECT_THROW(con.readKey(), ScriptEnded);
}

// The whole script is parsed before anything is queued: a and b are good keys, yet neither stays
// behind.
TEST(HeadlessConsole, BadScriptQueuesNothing) {
    HeadlessConsole con;
    EXPECT_THROW(con.pushKeys("ab{Bogus}"), std::invalid_argument);
    EXPECT_EQ(con.keysLeft(), 0u);
}

TEST(HeadlessConsole, SnapKeepsScreenWhenNextKeyIsRead) {
    HeadlessConsole con;
    con.pushKeys("x{Snap}y{Snap}");
    con.put(0, 0, 'A', 7);
    EXPECT_EQ(con.readKey().ch, 'x');
    EXPECT_TRUE(con.snapshots().empty());
    con.put(0, 1, 0x11, 7);  // drawn after x, before y is read
    // Markers are not counted: {Snap}y{Snap} is still queued, but only y is a key.
    EXPECT_EQ(con.keysLeft(), 1u);
    EXPECT_EQ(con.readKey().ch, 'y');
    ASSERT_EQ(con.snapshots().size(), 1u);
    // The ◄ takes three bytes in UTF-8 and A takes one, hence 4; 78 blanks fill the row to 80
    // columns.
    EXPECT_EQ(con.snapshots()[0].substr(0, 4 + 78), "A◄" + std::string(78, ' '));
    con.put(0, 2, 'B', 7);
    // A trailing marker still keeps the final screen.
    EXPECT_THROW(con.readKey(), ScriptEnded);
    ASSERT_EQ(con.snapshots().size(), 2u);
    EXPECT_EQ(con.snapshots()[1], con.text());
}

// The marker between b and c outlives the flush, so reading d passes it and takes the one
// snapshot.
TEST(HeadlessConsole, FlushDropsKeysButKeepsSnapMarkers) {
    HeadlessConsole con;
    con.pushKeys("ab{Snap}c");
    con.flushKeys();
    EXPECT_FALSE(con.keyWaiting());
    con.pushKeys("d");
    EXPECT_EQ(con.readKey().ch, 'd');
    EXPECT_EQ(con.snapshots().size(), 1u);
}

TEST(HeadlessConsole, TonesAndAdapter) {
    HeadlessConsole mono(false);
    EXPECT_FALSE(mono.colour());
    EXPECT_TRUE(HeadlessConsole().colour());
    mono.tone(2712);
    mono.tone(3224);
    EXPECT_EQ(mono.toneCount(), 2);
    EXPECT_EQ(mono.tones(), (std::vector<int>{2712, 3224}));
}

TEST(HeadlessConsole, GridClipsAndPrintsCp437) {
    HeadlessConsole con;
    con.put(24, 79, 0xD9, 0x1E);
    // The grid is 25 rows by 80 columns, so row 25 and column -1 lie just outside. Such writes are
    // dropped and must not wrap into a neighbouring row; the search for X below proves it.
    con.put(25, 0, 'X', 7);
    con.put(0, -1, 'X', 7);
    // Character and attribute can be set apart; each call leaves the other half of the cell alone.
    con.putChar(24, 78, 0xC4);
    con.putAttr(24, 78, 0x70);
    EXPECT_EQ(con.cell(24, 79), (Cell{0xD9, 0x1E}));
    EXPECT_EQ(con.cell(24, 78), (Cell{0xC4, 0x70}));
    EXPECT_EQ(con.cell(30, 0), Cell{});
    EXPECT_EQ(con.rowText(24), std::string(78, ' ') + "─┘");
    const std::string all = con.text();
    // Every row ends in a newline, the last one too.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 25);
    EXPECT_EQ(all.find('X'), std::string::npos);
}

}  // namespace
}  // namespace vellumar

TEST(HeadlessWait, KeysBehindWaitAreNotTypedUntilTheProgramReads) {
    vellumar::HeadlessConsole console;
    console.pushKeys("a{Wait}b");
    EXPECT_TRUE(console.keyWaiting());
    console.flushKeys();  // a long job drops what was typed ahead, nothing more
    EXPECT_FALSE(console.keyWaiting());
    // The flush stopped at {Wait}: a is gone and b is still queued, though not reported as
    // waiting. Only readKey steps over the marker.
    EXPECT_EQ(console.keysLeft(), 1u);
    EXPECT_EQ(console.readKey().ch, 'b');
    EXPECT_FALSE(console.keyWaiting());
    EXPECT_THROW(console.readKey(), vellumar::ScriptEnded);
}
