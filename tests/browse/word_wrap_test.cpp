// Word wrap: the line operations on their own, and typing into multi-line
// fields through the browse loop, checked on the screen and in the record.
#include <gtest/gtest.h>

#include "records_fixture.h"

namespace vellumar::browsetest {
namespace {

// Checks word wrap at two levels. The first tests call the line functions directly with tables of
// short strings, where the functions change their arguments in place and hand back what moved. The
// later ones put fields on a layout, feed keys to the browse loop and compare the stored lines,
// the screen rows and the cursor. Lines are stored under the field, numbered from 1, and a hard
// return is a character at the end of its line that counts towards the width.
const std::string HR(1, HardReturnMark);

struct SplitCase {
    const char* line;
    const char* kept;
    const char* carry;
};

// The line is cut in place and the part that must go to the next line is returned, empty when the
// line can stay as it is.
TEST(WordWrapLines, SplitOverflowCutsWhatDoesNotBelong) {
    // At width 10, "hello worl" is exactly full and could still grow, so "worl" is carried and
    // "hello " stays. "abcdefghijk" has no blank to break at and is cut after ten characters. A
    // \x11 ends its line, so text behind it is carried even when there is room.
    const SplitCase cases[] = {
        {"hello", "hello", ""},
        {"hello worl", "hello ", "worl"},  // full, a blank, last character not blank
        {"helloworld", "helloworld", ""},  // full without a blank
        {"hello wor ", "hello wor ", ""},  // full, last character a blank
        {"abcdefghijk", "abcdefghij", "k"},
        {"ab\x11"
         "cd",
         "ab\x11", "cd"},
        {"ab\x11", "ab\x11", ""},
        {"hello worldx\x11", "hello ", "worldx\x11"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A copy, since the call shortens it.
        std::string line = c.line;
        EXPECT_EQ(SplitOverflow(line, 10), c.carry);
        EXPECT_EQ(line, c.kept);
    }
}

struct PushCase {
    const char* carry;
    const char* line;
    int width;
    const char* newLine;
    const char* newCarry;
};

// The carry goes before the line's own text, the result is broken at the width, and what does not
// fit becomes the new carry, ready for the line below.
TEST(WordWrapLines, PushIntoPutsTheCarryInFront) {
    // "world " and "one two three" make 19 characters. "world one " fills the ten columns, so "two
    // three" is carried on. A carry that ends in \x11 takes a line of its own and pushes the whole
    // old line down.
    const PushCase cases[] = {
        {"cd", "efg", 10, "cdefg", ""},
        {"ab\x11", "xyz", 10, "ab\x11", "xyz"},
        {"world ", "one two three", 10, "world one ", "two three"},
        {"world ", "onetwothree", 10, "world ", "onetwothree"},
        {"abcdefg", "xy", 5, "abcde", "fgxy"},  // a word wider than the field
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.carry);
        std::string carry = c.carry;
        std::string line = c.line;
        PushInto(carry, line, c.width);
        EXPECT_EQ(line, c.newLine);
        EXPECT_EQ(carry, c.newCarry);
    }
}

struct PullCase {
    const char* line;
    const char* next;
    int moved;
    const char* newLine;
    const char* newNext;
};

// The reverse of a push: whole words move up from the next line while they fit, and the number of
// characters moved is returned.
TEST(WordWrapLines, PullUpMovesLeadingWordsThatFit) {
    // "hello " leaves four columns free, which "big " fills exactly, so 4 is returned and "world"
    // stays. A line that is full or ends in \x11 takes nothing, and a word too long for the free
    // columns is not split.
    const PullCase cases[] = {
        {"ab", "cd ef", 5, "abcd ef", ""},
        {"hello ", "big world", 4, "hello big ", "world"},
        {"ab\x11", "cd", 0, "ab\x11", "cd"},
        {"hello worl", "d", 0, "hello worl", "d"},
        {"abc", "defghijklm", 0, "abc", "defghijklm"},
        {"abc ", "de\x11", 3, "abc de\x11", ""},
        {"ab", "", 0, "ab", ""},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        std::string next = c.next;
        EXPECT_EQ(PullUp(line, next, 10), c.moved);
        EXPECT_EQ(line, c.newLine);
        EXPECT_EQ(next, c.newNext);
    }
}

TEST(WordWrapLines, RewrapAndJoin) {
    using V = std::vector<std::string>;
    // The break after "hello " came from wrapping, so it disappears at width 20, while the hard
    // return stays at the end.
    EXPECT_EQ(RewrapLines(V{"hello ", "world" + HR}, 20), V{"hello world" + HR});
    // The word and its mark need six columns together and just fit. An expected list with several
    // lines stands in parentheses, as the macro would otherwise split it at its commas.
    EXPECT_EQ(RewrapLines(V{"hello world" + HR}, 6), (V{"hello ", "world" + HR}));
    // There is room for both texts on one line, but a hard return keeps them apart.
    EXPECT_EQ(RewrapLines(V{"ab" + HR, "cd"}, 10), (V{"ab" + HR, "cd"}));
    // An empty line without a hard return adds nothing and drops out.
    EXPECT_EQ(RewrapLines(V{"ab ", "", "cd"}, 10), V{"ab cd"});
    // A line filled to the width with its last word after a blank gives that word up.
    EXPECT_EQ(RewrapLines(V{"one two ", "three four"}, 10), (V{"one two ", "three ", "four"}));

    // Joining gives one string or nothing. "hello world" has 11 characters, so it fits 15 but not
    // 8. A hard return between two lines forbids joining, while one at the very end is kept.
    EXPECT_EQ(JoinLines(V{"hello ", "world"}, 15), std::optional<std::string>("hello world"));
    EXPECT_EQ(JoinLines(V{"hello ", "world"}, 8), std::nullopt);
    EXPECT_EQ(JoinLines(V{"ab" + HR, "cd"}, 15), std::nullopt);
    EXPECT_EQ(JoinLines(V{"ab" + HR}, 15), std::optional<std::string>("ab" + HR));
}

// A 3-line text field of width 10 at line 3, column 10 (screen rows 4 to 6,
// columns 9 to 18), and a number field below it.
class WrapScreen : public RecordsFixture {
  protected:
    void Build(int lines) {
        height = lines;
        text = AddField("Notes", TextField);
        number = AddField("Count", NumberField);
        Place(text, TextField, 3, 10, 10, height);
        Place(number, NumberField, 3 + height + 1, 10, 5);
    }
    // A record whose text is stored as the lines given.
    std::string RecordWithLines(const std::vector<std::string>& lines) {
        const std::string r = AddRecord({{number, "1"}});
        const std::string level =
            Key().add(TopRecords).append(r).append(FieldKeyPath(text)).level();
        // The field's own node gets an empty value and the lines go below it, written straight to
        // the store so that a test can begin from lines typing would not leave.
        db.store.StorePut(DatabaseChannel, level, {});
        for (std::size_t i = 0; i < lines.size(); ++i)
            db.store.StorePut(
                DatabaseChannel,
                Key().add(TopRecords).append(r).append(FieldLineKey(text, static_cast<int>(i) + 1)),
                lines[i]);
        return r;
    }
    std::string Row(int n) { return Cells(Last(), 3 + n - 1, 10, 10); }
    int height = 3;
    FieldKey text;
    FieldKey number;
};

// A placement made wider takes the words up; the lines left over are removed.
TEST_F(WrapScreen, RewrappingIntoAWiderPlacementLeavesNoOldLineBehind) {
    Build(3);
    using V = std::vector<std::string>;
    // "one two three" has 13 characters: it fits on one line at width 14, but at 13 it would fill
    // the line and "three" goes down. At 15, "one two three " takes 14 columns and "four" starts
    // the next line.
    const struct {
        V before;
        int width;
        V after;
    } cases[] = {
        {{"one two ", "three four ", "five"}, 30, {"one two three four five"}},
        {{"one two ", "three"}, 14, {"one two three"}},
        // A line filled to the width gives its last word up, as in typing.
        {{"one two ", "three"}, 13, {"one two ", "three"}},
        {{"one two ", "three four ", "five"}, 15, {"one two three ", "four five"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string r = RecordWithLines(c.before);
        int ch = 0;
        // The rewrap works through a channel opened on the record, which has to be closed again
        // before the next case.
        db.store.OpenLevelNew(DatabaseChannel, Key().add(TopRecords).append(r).bytes(), ch);
        RewrapFieldLines(db.store, ch, text, c.width, true);
        db.store.CloseChannel(ch);
        // Compares the full set of stored lines, so an old second or third line left in the store
        // would show up.
        EXPECT_EQ(Lines(r, text), c.after);
    }
}

TEST_F(WrapScreen, WordMovesToTheNextLineAndTheCursorFollows) {
    Build(3);
    RunScript("{F2}a{Enter}hello world");
    EXPECT_EQ(Lines(Record(1), text), (std::vector<std::string>{"hello ", "world"}));
    EXPECT_EQ(Row(1), Dots("hello ", 10));
    EXPECT_EQ(Row(2), Dots("world", 10));
    EXPECT_EQ(Row(3), Dots("", 10));
    EXPECT_EQ(console.frames.back().cursorRow, 5);
    EXPECT_EQ(console.frames.back().cursorCol, 14);
}

TEST_F(WrapScreen, FullLineKeepsItsWordsUnlessTheLastWordCanMove) {
    Build(3);
    struct Case {
        const char* typed;
        std::vector<std::string> lines;
        int cursorRow, cursorCol;
    };
    // Each text has ten characters. Only the first has a last word that can move. The other two
    // stay whole and the cursor goes to the start of the next line, column 9.
    const Case cases[] = {
        {"hello worl", {"hello ", "worl"}, 5, 13},
        {"helloworld", {"helloworld"}, 5, 9},
        {"hello wor ", {"hello wor "}, 5, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Removing the record and the counter makes the next Add create record 1 again, which the
        // checks rely on.
        db.store.StoreDelete(DatabaseChannel, Key().add(TopRecords).append(Record(1)));
        db.store.StoreDelete(DatabaseChannel, Key().add(TopCounter));
        RunScript(std::string("{F2}a{Enter}") + c.typed);
        EXPECT_EQ(Lines(Record(1), text), c.lines);
        for (int n = 1; n <= 3; ++n) {
            // Rows past the expected lines must show nothing but dots.
            const std::string want = n <= static_cast<int>(c.lines.size()) ? c.lines[n - 1] : "";
            EXPECT_EQ(Row(n), Dots(want, 10)) << "line " << n;
        }
        EXPECT_EQ(console.frames.back().cursorRow, c.cursorRow);
        EXPECT_EQ(console.frames.back().cursorCol, c.cursorCol);
    }
}

TEST_F(WrapScreen, BackspaceJoinsParagraphsInBothModes) {
    Build(3);
    for (const char* mode : {"", "{Ins}"}) {
        SCOPED_TRACE(*mode ? "insert" : "overtype");
        const std::string r = RecordWithLines({"abc" + HR, "def"});
        // Down puts the cursor at the start of "def", so Backspace removes the hard return before
        // it and not a letter.
        RunScript(std::string("{F2}m{Enter}{Down}") + mode + "{Backspace}");
        EXPECT_EQ(Lines(r, text), std::vector<std::string>{"abcdef"});
        EXPECT_EQ(Row(1), Dots("abcdef", 10));
        EXPECT_EQ(Row(2), Dots("", 10));
        EXPECT_EQ(console.frames.back().cursorRow, 4);
        // The cursor stands where the two parts met, three characters after column 9.
        EXPECT_EQ(console.frames.back().cursorCol, 12);
        // Insert mode outlasts a run, so it is switched off for the next pass.
        keys.InsertMode = false;
        db.store.StoreDelete(DatabaseChannel, Key().add(TopRecords).append(r));
    }
}

TEST_F(WrapScreen, EnterSplitsTheParagraphAndLeavesOnTheLastLine) {
    Build(3);
    const std::string r = RecordWithLines({"one two ", "three" + HR});
    // Four Rights place the cursor on the "t" of "two". Enter ends "one " there, and the rest
    // draws "three" up: "two three" and its hard return fill exactly ten columns.
    RunScript("{F2}m{Enter}{Right}{Right}{Right}{Right}{Enter}");
    EXPECT_EQ(Lines(r, text), (std::vector<std::string>{"one " + HR, "two three" + HR}));
    EXPECT_EQ(Row(1), Dots("one " + HR, 10));
    EXPECT_EQ(Row(2), Dots("two three" + HR, 10));
    EXPECT_EQ(console.frames.back().cursorRow, 5);
    EXPECT_EQ(console.frames.back().cursorCol, 9);

    // Enter on the last line goes on to the field below (line 7).
    RunScript("{F2}m{Enter}{Down}{Down}{Enter}");
    EXPECT_EQ(console.frames.back().cursorRow, 8);
    EXPECT_EQ(console.frames.back().cursorCol, 9);
    // Enter on the last line only moves on: no hard return is added.
    EXPECT_EQ(Lines(r, text), (std::vector<std::string>{"one " + HR, "two three" + HR}));
}

TEST_F(WrapScreen, FullLastLineRefusesInsertButTakesOvertype) {
    Build(2);
    struct Case {
        const char* mode;
        const char* line2;
        bool refused;
    };
    const Case cases[] = {{"{Ins}", "defghijklm", true}, {"", "xefghijklm", false}};
    const std::string first = "abcde fgh ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The second line has ten letters without a blank. Inserting would make eleven with no
        // line below to take the rest, while overtyping replaces "d" and keeps the length.
        const std::string r = RecordWithLines({first, "defghijklm"});
        const int tones = console.toneCount();
        // The screen just after the key; the line is stored when the field is left.
        RunScript(std::string("{F2}m{Enter}{Down}") + c.mode + "x{Snap}{Esc}");
        // The frame before the last one, because the last shows the screen after Esc.
        const Grid& at = console.frames[console.frames.size() - 2].cells;
        EXPECT_EQ(Cells(at, 4, 10, 10), Dots(c.line2, 10));
        const std::string shown = MessageText(at, FieldFullMessage);
        if (c.refused) {
            EXPECT_EQ(shown, FieldFullMessage);
            EXPECT_GT(console.toneCount(), tones);
        } else {
            EXPECT_NE(shown, FieldFullMessage);
        }
        EXPECT_EQ(Lines(r, text), (std::vector<std::string>{first, c.line2}));
        keys.InsertMode = false;
        db.store.StoreDelete(DatabaseChannel, Key().add(TopRecords).append(r));
    }
}

TEST_F(WrapScreen, FieldFullTakesTheTypedCharacterBack) {
    Build(2);
    // Both lines full: inserting on line 1 would push a word past the last line.
    const std::string r = RecordWithLines({"aaa bbbbb ", "ccc ddddd "});
    RunScript("{F2}m{Enter}{Ins}x");
    EXPECT_EQ(Lines(r, text), (std::vector<std::string>{"aaa bbbbb ", "ccc ddddd "}));
    EXPECT_EQ(Row(1), Dots("aaa bbbbb ", 10));
    EXPECT_EQ(MessageText(Last(), FieldFullMessage), FieldFullMessage);
    // The cursor is back at the first column, as if the key had not been pressed.
    EXPECT_EQ(console.frames.back().cursorCol, 9);
    keys.InsertMode = false;
}

TEST_F(WrapScreen, TypingOnLineFourOfAnEmptyFiveLineField) {
    Build(5);
    RunScript("{F2}a{Enter}{Down}{Down}{Down}x");
    EXPECT_EQ(Lines(Record(1), text), (std::vector<std::string>{HR, HR, HR, "x"}));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(Row(n), Dots(HR, 10)) << n;
    EXPECT_EQ(Row(4), Dots("x", 10));
    EXPECT_EQ(Row(5), Dots("", 10));
}

// A text typed on a 2-line layout shown through a 1-line placement.
class OneLineLayout : public RecordsFixture {};

TEST_F(OneLineLayout, JoinsWhenTheTextFitsElseRefusesTyping) {
    const FieldKey text = AddField("Notes", TextField);
    struct Case {
        int width;
        bool joined;
    };
    // The joined text has 11 characters, which fit a width of 15 but not 8.
    for (const Case c : {Case{15, true}, Case{8, false}}) {
        SCOPED_TRACE(c.width);
        {
            LayoutModel model(fields);
            model.OpenLayout(model.CurrentLayoutKey());
            // Clears the placement of the case before, so the field stands on the layout once,
            // with the new width.
            for (const PlacedItem& p : model.Items()) model.DeleteItem(p.position);
        }
        Place(text, TextField, 3, 10, c.width);
        const std::string r = AddRecord({});
        const std::string base = Key().add(TopRecords).append(r).append(FieldKeyPath(text));
        db.store.StorePut(DatabaseChannel, Key(base).level(), {});
        db.store.StorePut(DatabaseChannel, Key(base).addWord(1), "hello ");
        db.store.StorePut(DatabaseChannel, Key(base).addWord(2), "world");
        const std::string expectScreen = c.joined ? "hello world" : "hello ";
        // No keys are needed: opening the record joins the lines if they fit.
        RunScript("");
        EXPECT_EQ(Cells(Last(), 3, 10, 11).substr(0, expectScreen.size()), expectScreen);
        if (c.joined) {
            EXPECT_EQ(Value(r, text), "hello world");
            // After a join the text is the field's own value and the numbered lines must be gone,
            // or the text would be held twice.
            EXPECT_TRUE(Lines(r, text).empty());
        } else {
            // Typing could not be stored without losing the second line, so the key is refused and
            // both lines stay as they were.
            RunScript("{F2}m{Enter}x");
            EXPECT_EQ(MessageText(Last(), MakeFieldLargerMessage), MakeFieldLargerMessage);
            EXPECT_EQ(Lines(r, text), (std::vector<std::string>{"hello ", "world"}));
        }
        db.store.StoreDelete(DatabaseChannel, Key().add(TopRecords).append(r));
    }
}

}  // namespace
}  // namespace vellumar::browsetest
