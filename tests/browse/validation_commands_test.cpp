// Validation and Override from the Add and Modify menus, wired into the
// browse loop behind the record commands as the program wires them.
#include "browse/validation_commands.h"

#include <gtest/gtest.h>

#include "records_fixture.h"
#include "validation/rule_editor.h"

namespace vellumar::browsetest {
namespace {

// The Enter glyph as the snapshots of the screen (UTF-8) show it.
const std::string EnterShown = "\u25C4\u2500\u2500\u2518";

// Fixture whose rules give each outcome a field: City accepts two listed words, Amount a range
// from 1 to 1000, Notes one listed phrase, and Name starts with no rule. Ann's values meet them,
// so a mark found later comes from what a script typed.
class ValidationCommandsTest : public RecordsFixture {
  protected:
    void SetUp() override {
        name = AddField("Name", TextField);
        city = AddField("City", TextField);
        amount = AddField("Amount", NumberField);
        AddCalculation("Twice", "Amount*2");
        StandardLayout();
        // A two-line note below the standard placements, line 7.
        notes = AddField("Notes", TextField);
        // Ten columns by two lines: "Call back tomorrow" has 18 characters, so a pick from this
        // list cannot stay on one line.
        Place(notes, TextField, 7, 21, 10, 2);

        rules.StoreFlags(city, ValidateList);
        rules.AddListItem(city, "Boston");
        rules.AddListItem(city, "Denver");
        rules.StoreFlags(amount, ValidateRange);
        rules.SetRangeLimit(amount, 1, "1");
        rules.SetRangeLimit(amount, 2, "1000");
        rules.StoreFlags(notes, ValidateList);
        rules.AddListItem(notes, "Call back tomorrow");
        ann = AddRecord({{name, "Ann"}, {city, "Boston"}, {amount, "10"}});
    }
    // Passes the commands that carry validation. The result is false when the keys run out before
    // the browse loop has been left.
    bool RunWired(const std::string& script) { return Run(script, &wired); }
    // The mark of (20) for the record and field, 0 when there is none.
    int Bits(const std::string& record, const FieldKey& field) {
        return checker.InvalidBits(record, field);
    }
    // Searches the captured frames from first to last, because a message such as the one for an
    // added record may be gone from the final screen.
    bool AnyMessage(std::string_view text) {
        for (const auto& f : console.frames)
            if (MessageText(f.cells, text) == text) return true;
        return false;
    }

    // Members are built in the order declared: validation takes rules, and wired takes the address
    // of validation, so this order must be kept.
    ValidationRules rules{db.store, db.events, screen, keys, menus, checker};
    ValidationCommands validation{rules, checker};
    RecordCommands wired{checker, &validation};
    FieldKey name, city, amount, notes;
    std::string ann;
};

TEST_F(ValidationCommandsTest, RefusedAwayFromAModifiableField) {
    for (const char* moves : {"{Ctrl+Left}", "{Down}{Down}{Down}", "{Down}{Down}{Down}{Down}"}) {
        SCOPED_TRACE(moves);  // on a label, on the calculation, on an empty line
        RunWired(std::string("{F2}m{Enter}") + moves + "{F2}v{Enter}");
        EXPECT_EQ(MessageText(Last(), ValidationPositionMessage), ValidationPositionMessage);
        EXPECT_FALSE(browse->FieldEditActive);
        EXPECT_EQ(Value(ann, city), "Boston");
    }
}

TEST_F(ValidationCommandsTest, AddPicksFromTheListAndTheFieldIsCheckedOnLeaving) {
    // Tab leaves Name for City, Down moves from Boston to Denver and Enter takes it. The next Tab
    // leaves City with the picked value, which is when it is checked.
    RunWired("{F2}a{Enter}Eve{Tab}{F2}v{Enter}{Snap}{Down}{Enter}{Snap}{Tab}5{F10}{Esc}");
    ASSERT_EQ(console.snapshots().size(), 2u);
    const std::string picking = console.snapshots()[0];
    const std::string prompt =
        "To select an item from the list, press " + EnterShown + ".  To cancel, press Esc.";
    EXPECT_NE(picking.find(prompt), std::string::npos);
    EXPECT_NE(picking.find("Field Name: City"), std::string::npos);

    const std::string record = Record(2);
    EXPECT_EQ(Value(record, city), "Denver");
    EXPECT_EQ(Value(record, amount), "5");
    EXPECT_TRUE(Indexed(city, "Denver", record));
    // Denver is on the list, so leaving the field sets no mark.
    EXPECT_EQ(Bits(record, city), 0);
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_TRUE(AnyMessage(RecordAddedMessage));
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(ValidationCommandsTest, ModifySavesThePickedFieldForUndo) {
    struct Case {
        const char* after;
        const char* value;
    };
    // Undo first: the record keeps Boston, and the second run changes it.
    for (const Case c : {Case{"{F2}u{Enter}", "Boston"}, Case{"", "Denver"}}) {
        SCOPED_TRACE(c.after);
        // The pick replaces Boston in a field nobody has typed in, so undo can bring Boston back
        // only if the old value was saved before the pick went in.
        RunWired(std::string("{F2}m{Enter}{Tab}{F2}v{Enter}{Down}{Enter}") + c.after + "{Esc}");
        EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
        EXPECT_EQ(Value(ann, city), c.value);
        // Both city names have six letters, so one width serves both cases.
        EXPECT_EQ(Cells(Last(), 3, 21, 6), c.value);
        EXPECT_TRUE(Indexed(city, c.value, ann));
        // Ann is the one record with a city. The other name still in the index would be a term
        // left over from before the change or the undo.
        EXPECT_FALSE(TermListed(city, std::string(c.value) == "Boston" ? "Denver" : "Boston"));
        EXPECT_EQ(StructureCheck(), "ok");
    }
}

TEST_F(ValidationCommandsTest, AFieldWithoutAListOnlyShowsItsRules) {
    // The first Esc closes the rules and not Modify; the second snapshot is taken after it.
    RunWired("{F2}m{Enter}{Tab}{Tab}{F2}v{Enter}{Snap}{Esc}{Snap}");
    ASSERT_EQ(console.snapshots().size(), 2u);
    EXPECT_NE(console.snapshots()[0].find("To return from validation, press Esc."),
              std::string::npos);
    EXPECT_NE(console.snapshots()[0].find("Smallest: 1"), std::string::npos);
    EXPECT_EQ(Value(ann, amount), "10");
    EXPECT_FALSE(browse->FieldEditActive);
    // The dots fill a field that is open for changes, which shows that Modify is still running
    // after validation was closed.
    EXPECT_EQ(Cells(Last(), 4, 21, 4), Dots("10", 4));
}

TEST_F(ValidationCommandsTest, APickForSeveralLinesIsWrappedIntoLines) {
    RunWired("{F2}m{Enter}{Down}{Down}{Down}{Down}{Down}{F2}v{Enter}{Enter}{Esc}");
    // The break falls after the blank: "Call back " fills the 10 columns and "tomorrow" takes 8 of
    // the next line.
    EXPECT_EQ(Lines(ann, notes), (std::vector<std::string>{"Call back ", "tomorrow"}));
    EXPECT_EQ(Cells(Last(), 7, 21, 10), "Call back ");
    EXPECT_EQ(Cells(Last(), 8, 21, 10), "tomorrow  ");
    // The value is now stored as two lines, yet it still counts as the single list entry.
    EXPECT_EQ(Bits(ann, notes), 0);
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(ValidationCommandsTest, OverrideAcceptsARangeFailure) {
    // 5000 lies above the limit of 1000, so the Tab out of Amount brings up the failure. The
    // snapshots show the reason, the menu opened on it, and the screen after Override.
    RunWired("{F2}a{Enter}Eve{Tab}Boston{Tab}5000{Tab}{Snap}{F2}{Snap}o{Enter}{Snap}{F10}{Esc}");
    ASSERT_EQ(console.snapshots().size(), 3u);
    const std::string reason =
        std::string(InvalidFieldMessage) + "Its value should be in the validation range.";
    EXPECT_NE(console.snapshots()[0].find(reason), std::string::npos);
    EXPECT_NE(console.snapshots()[1].find("Override"), std::string::npos);
    EXPECT_NE(console.snapshots()[2].find("Validation overridden."), std::string::npos);
    // The search is case-sensitive: "overridden" in the message does not match, so this proves
    // that the menu choice itself is gone.
    EXPECT_EQ(console.snapshots()[2].find("Override"), std::string::npos);

    const std::string record = Record(2);
    EXPECT_EQ(Value(record, amount), "5000");
    // Overriding lets the value stand but keeps the failed rule on record as a mark.
    EXPECT_EQ(Bits(record, amount), ValidateRange);
    EXPECT_EQ(Bits(record, city), 0);
    // Ann passes her rules and must not appear here.
    EXPECT_EQ(checker.InvalidRecords(), std::vector<std::string>{record});
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_TRUE(AnyMessage(RecordAddedMessage));
    EXPECT_FALSE(browse->InvalidShown);
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(ValidationCommandsTest, AnOverriddenMustEnterFieldNoLongerStopsF10) {
    rules.StoreFlags(name, ValidateMustEnter);
    // Name is skipped with Tab, so the first F10 finds it empty and stops. After the override the
    // second F10 stores the record with Name still empty.
    RunWired("{F2}a{Enter}{Tab}Boston{F10}{Snap}{F2}o{Enter}{F10}{Esc}");
    ASSERT_EQ(console.snapshots().size(), 1u);
    const std::string reason = std::string(InvalidFieldMessage) + "It should contain a value.";
    EXPECT_NE(console.snapshots()[0].find(reason), std::string::npos);
    const std::string record = Record(2);
    EXPECT_TRUE(HasRecord(record));
    EXPECT_EQ(Value(record, city), "Boston");
    EXPECT_EQ(Bits(record, name), ValidateMustEnter);
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_TRUE(AnyMessage(RecordAddedMessage));
}

TEST_F(ValidationCommandsTest, OverrideWithNoFailureMarksNothing) {
    Browse& b = NewBrowse(&wired);
    b.CurrentRecordKey = ann;
    // Sets the state of a shown failure by hand while the checker has none, so the command has
    // nothing to mark but must still clear both flags.
    b.InvalidShown = true;
    b.FieldEditActive = true;
    validation.OverrideCommand(b);
    EXPECT_EQ(b.PendingMessage, "Validation overridden.");
    EXPECT_FALSE(b.InvalidShown);
    EXPECT_FALSE(b.FieldEditActive);
    EXPECT_TRUE(checker.InvalidRecords().empty());
}

TEST_F(ValidationCommandsTest, TheHooksReachTheBrowseScreen) {
    Browse& b = NewBrowse(&wired);
    BindValidationHooks(checker, b);
    checker.hooks.pendingMessage("Checked.");
    EXPECT_EQ(b.PendingMessage, "Checked.");
    const PlacedItem placed{{3, 21}, LayoutItem::Placement(city, TextField, 6)};
    auto attrs = [&](int count) {
        std::string s;
        for (int c = 20; c < 20 + count; ++c)
            s.push_back(static_cast<char>(console.cell(4, c).attr));
        return s;
    };
    // The field covers columns 20 to 25, so column 26 is the first cell past it and must keep its
    // colour.
    const std::uint8_t before = console.cell(4, 26).attr;
    checker.hooks.recolourField(placed, true);
    EXPECT_EQ(attrs(7), Fill(6, InvalidAttribute(FieldAttribute, true)) +
                            std::string(1, static_cast<char>(before)));
    checker.hooks.recolourField(placed, false);
    EXPECT_EQ(attrs(6), Fill(6, FieldAttribute));
    checker.hooks.cursorToField(placed);
    // The cursor is kept in layout positions, hence 3 and 21 and not the screen's 4 and 20.
    EXPECT_EQ(b.CursorRow, 3);
    EXPECT_EQ(b.CursorColumn, 21);
}

// A record a stop left unfinished never went through the record-level
// check: the next opening marks the rules its values fail.
TEST_F(ValidationCommandsTest, AnUnfinishedRecordGetsItsFailingRulesMarkedOnTheNextOpening) {
    rules.StoreFlags(name, ValidateMustEnter);
    // The keys run out while the record is still being added, so neither F10 nor Esc ends it.
    EXPECT_FALSE(RunWired("{F2}a{Enter}{Tab}Boston{Tab}"));
    const std::string record = Record(2);
    ASSERT_EQ(Value(record, city), "Boston");
    EXPECT_EQ(Bits(record, name), 0);
    // An empty script just opens the browse screen again, and that alone has to set the mark.
    RunWired("");
    EXPECT_EQ(Bits(record, name), ValidateMustEnter);
    EXPECT_EQ(Bits(record, city), 0);
    EXPECT_TRUE(Indexed(city, "Boston", record));
    EXPECT_EQ(StoredCount(), 2u);
}

}  // namespace
}  // namespace vellumar::browsetest
