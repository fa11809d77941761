// Defining rules: the panel, the validation menu, the list and range dialogs
// and the data-entry pick list, checked on the screen and in the stored keys.
#include "platform/keys.h"
#include "validation/validation_fixture.h"

namespace vellumar::test {
namespace {

// Scripted keys are fed to the rule dialogs, and the result is checked twice: as bytes and
// attributes on the screen and as stored keys. Under a field's definition, 7 holds the rule flags,
// 9 the list items and 10 the range limits; catalogues under (3) record which fields have Must
// enter or List. Turning a rule off must also clear its marks in the invalid set, which some tests
// fill by hand through the checker. Rule is the 35-column line expected from column 44 of the
// panel.
const std::string Rule(35, '\xC4');

class DefinitionTest : public ValidationTest {
  protected:
    FieldKey name = fields.CreateField("Name", TextField);
    FieldKey amount = fields.CreateField("Amount", NumberField);
    FieldKey when = fields.CreateField("When", DateField);

    // Runs the validation menu on the field with the keys typed.
    bool Menu(const FieldKey& field, const std::string& script) {
        // The whole script is queued before the menu starts. Keys left over mean that a dialog
        // closed earlier than the script assumed, so that fails the test too.
        console.pushKeys(script);
        const bool changed = rules.ValidationMenu(field);
        EXPECT_EQ(console.keysLeft(), 0u);
        return changed;
    }
    std::vector<std::string> ListKeys(const FieldKey& field) { return db.Keys(Def(field, {9})); }
    // Takes the bare code, such as "Apple", whereas ListKeys returns components in the form
    // MakeComponent gives.
    std::string Item(const FieldKey& field, const std::string& code) {
        return db.Get(Key(Def(field, {9})).add(code));
    }
    // Every text shown on row 23 while keys were read.
    std::vector<std::string> messages;
    void WatchMessages() {
        console.onRead = [this] { messages.push_back(Bytes(23, 0, 80)); };
    }
    bool Shown(const std::string& text) const {
        // The text must start after column 3 with a blank on both sides: for "ab", columns 3 to 6
        // must hold " ab ".
        const std::string framed = " " + text + " ";
        for (const std::string& row : messages) {
            if (row.substr(3, framed.size()) == framed) return true;
        }
        return false;
    }
};

// Items are keyed by a code whose byte order is numeric order: the first byte is 81 for 9, 82 for
// 10 and 83 for 100. Sorted as text, they would come out as 10, 100, 9. An empty entry ends the
// typing.
TEST_F(DefinitionTest, NumberItemsAreKeptInNumericOrder) {
    EXPECT_TRUE(Menu(amount, "l{Enter}10{Enter}9{Enter}100{Enter}{Esc}{Esc}"));
    EXPECT_EQ(ListKeys(amount),
              (std::vector<std::string>{MakeComponent("\x81\xA0"), MakeComponent("\x82\x21"),
                                        MakeComponent("\x83\x21\x10")}));
    EXPECT_EQ(Item(amount, "\x81\xA0"), "9");
    EXPECT_EQ(Item(amount, "\x83\x21\x10"), "100");
    EXPECT_EQ(Flags(amount), "\x02");
    EXPECT_TRUE(db.Exists(Catalogue(7, amount)));
    EXPECT_EQ(Bytes(4, 43, 37), Pad("   List", 37));
    EXPECT_EQ(Bytes(6, 44, 35), Rule);
    EXPECT_EQ(Bytes(8, 43, 37), Pad(" _ 9", 37));
    EXPECT_EQ(Bytes(9, 43, 37), Pad(" _ 10", 37));
    EXPECT_EQ(Bytes(10, 43, 37), Pad(" _ 100", 37));
    EXPECT_EQ(Attrs(8, 43, 37), std::string(37, '\x03'));
}

TEST_F(DefinitionTest, ANewListRuleShowsListWhileItsFirstItemsAreTyped) {
    std::vector<std::string> rulesRow;
    console.onRead = [this, &rulesRow] { rulesRow.push_back(Bytes(4, 46, 7)); };
    EXPECT_TRUE(Menu(name, "l{Enter}apple{Enter}pear{Enter}{Esc}{Esc}"));
    // Keys read: the menu's, then the first item's letters onwards.
    ASSERT_GE(rulesRow.size(), 3u);
    EXPECT_EQ(rulesRow[0], "<none> ");
    // Reads 0 and 1 are the menu's "l" and Enter, so index 2 is the "a" of apple. List must be
    // shown from there on, before an item is stored.
    for (std::size_t i = 2; i < rulesRow.size(); ++i) EXPECT_EQ(rulesRow[i], "List   ") << i;
}

// Both texts normalise to the code "Apple", so the second entry replaces the typed text under the
// same key instead of adding one.
TEST_F(DefinitionTest, TheSameItemTwiceIsOneItemWithTheLaterText) {
    EXPECT_TRUE(Menu(name, "l{Enter}apple{Enter}APPLE!{Enter}{Enter}{Esc}"));
    EXPECT_EQ(ListKeys(name), std::vector<std::string>{MakeComponent("Apple")});
    EXPECT_EQ(Item(name, "Apple"), "APPLE!");
}

// Opening the list without entering an item counts as no change, so flags, items and catalogue
// must all stay absent.
TEST_F(DefinitionTest, ListLeftEmptyLeavesNoRuleAndNoLevel) {
    EXPECT_FALSE(Menu(name, "l{Enter}{Esc}{Esc}"));
    EXPECT_FALSE(db.Exists(Def(name, {9})));
    EXPECT_FALSE(db.Exists(Def(name, {7})));
    EXPECT_FALSE(db.Exists(K({3, 7})));
    EXPECT_EQ(Bytes(4, 46, 7), "<none> ");
}

// The first date is refused with a message and tones, and the next one typed takes its place, so
// only 12/25/85 is stored.
TEST_F(DefinitionTest, DateItemsAreChecked) {
    WatchMessages();
    EXPECT_TRUE(Menu(when, "l{Enter}13/45/85{Enter}12/25/85{Enter}{Esc}{Esc}"));
    EXPECT_TRUE(Shown("Dates should look like 12/25/85 or 12/25/1985."));
    EXPECT_EQ(console.toneCount(), 3);
    EXPECT_EQ(ListKeys(when), std::vector<std::string>{MakeComponent("\x13\xAB\x99")});
    EXPECT_EQ(Bytes(8, 44, 12), "_ 12/25/85  ");
}

TEST_F(DefinitionTest, ListCommandsModifyRemoveAndDeactivate) {
    rules.AddListItem(name, "Alpha");
    rules.AddListItem(name, "Beta");
    SetFlags(name, ValidateList);
    struct Case {
        const char* script;
        bool listOn;
        std::vector<std::string> items;
    } cases[] = {
        // Modify the first item.
        {"l{Enter}{F2}m{Enter}Gamma{Enter}{Esc}", true, {"Beta", "Gamma"}},
        // Remove one, but cancel at the confirmation.
        {"l{Enter}{F2}r{Enter}o{Enter}{Esc}{Esc}", true, {"Alpha", "Beta"}},
        // Remove one, confirmed.
        {"l{Enter}{Down}{F2}r{Enter}o{Enter}{Enter}{Esc}", true, {"Alpha"}},
        // Remove all: Esc at the second question keeps the list.
        {"l{Enter}{F2}r{Enter}a{Enter}{Enter}{Esc}{Esc}", true, {"Alpha", "Beta"}},
        // Remove all, both questions accepted: the rule goes with the list.
        {"l{Enter}{F2}r{Enter}a{Enter}{Enter}{Enter}{Esc}", false, {}},
        // Deactivate: the rule goes, the items stay.
        {"l{Enter}{F2}d{Enter}", false, {"Alpha", "Beta"}},
    };
    // Flags carry over from case to case. The fifth case turns the rule off, so in the sixth
    // choosing List on the stored items turns it on again before "d" removes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The list is rebuilt for each case, because the one before may have changed or removed
        // items.
        db.store.StoreDelete(DatabaseChannel, Def(name, {9}));
        rules.AddListItem(name, "Alpha");
        rules.AddListItem(name, "Beta");
        Menu(name, c.script);
        std::vector<std::string> items;
        for (const ListItem& item : rules.ListItems(name)) items.push_back(item.typed);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(Flags(name), c.listOn ? "\x02" : "");
        EXPECT_EQ(db.Exists(Catalogue(7, name)), c.listOn);
        EXPECT_EQ(db.Exists(Def(name, {9})), !c.items.empty());
    }
}

// Limits are stored in pairs: 1 and 2 are the compare codes of the smallest and largest value, 3
// and 4 their typed text. Only 1 and 3 may exist here, and one limit is enough to set the flag.
TEST_F(DefinitionTest, RangeWithOnlyASmallestValueIsActive) {
    EXPECT_TRUE(Menu(amount, "r{Enter}s{Enter}5{Enter}{Esc}"));
    EXPECT_EQ(Flags(amount), "\x04");
    EXPECT_EQ(db.Get(Def(amount, {10, 1})), "\x81\x60");
    EXPECT_EQ(db.Get(Def(amount, {10, 3})), "5");
    EXPECT_FALSE(db.Exists(Def(amount, {10, 2})));
    EXPECT_FALSE(db.Exists(Def(amount, {10, 4})));
    EXPECT_EQ(Bytes(4, 46, 11), "      Range");
    EXPECT_EQ(Bytes(7, 43, 37), Pad("   Smallest: 5", 37));
    EXPECT_EQ(Bytes(8, 43, 37), Pad("   Largest : <none>", 37));
    EXPECT_EQ(Bytes(9, 44, 35), Rule);
}

// With a smallest value of 10, a largest of 9 is refused and Esc leaves that entry. The second try
// with 10 is accepted.
TEST_F(DefinitionTest, LargestBelowSmallestIsRefusedAndEqualLimitsAccepted) {
    WatchMessages();
    EXPECT_TRUE(
        Menu(amount, "r{Enter}s{Enter}10{Enter}l{Enter}9{Enter}{Esc}l{Enter}10{Enter}{Esc}"));
    EXPECT_TRUE(Shown("The maximum value must be greater than the minimum value."));
    EXPECT_EQ(db.Get(Def(amount, {10, 2})), "\x82\x21");
    EXPECT_EQ(db.Get(Def(amount, {10, 4})), "10");
    EXPECT_EQ(Flags(amount), "\x04");
}

// Only the Range bit is cleared from the record's mark: 4 | 1 becomes 1. The typed limit stays
// stored.
TEST_F(DefinitionTest, DeactivatingTheRangeKeepsItsLimits) {
    rules.SetRangeLimit(amount, 2, "50");
    SetFlags(amount, ValidateRange);
    const std::string record = AddRecord({{amount, "70"}});
    checker.MarkInvalid(record, amount, ValidateRange | ValidateUnique);
    EXPECT_TRUE(Menu(amount, "r{Enter}d{Enter}"));
    EXPECT_EQ(Flags(amount), "");
    EXPECT_EQ(db.Get(Def(amount, {10, 4})), "50");
    EXPECT_EQ(Bits(record, amount), ValidateUnique);
}

// Unique is cleared from the flags and from the marks of all records: both goes from 3 to 2 and
// stays in the set, while unique has nothing left and drops out.
TEST_F(DefinitionTest, UniqueOffKeepsTheListBit) {
    rules.AddListItem(name, "Alpha");
    SetFlags(name, ValidateUnique | ValidateList);
    const std::string both = AddRecord({{name, "x"}});
    const std::string unique = AddRecord({{name, "y"}});
    checker.MarkInvalid(both, name, ValidateUnique | ValidateList);
    checker.MarkInvalid(unique, name, ValidateUnique);
    EXPECT_TRUE(Menu(name, "u{Enter}"));
    EXPECT_EQ(Flags(name), "\x02");
    EXPECT_EQ(Bits(both, name), ValidateList);
    EXPECT_EQ(InvalidRecords(), std::vector<std::string>{both});
    EXPECT_EQ(Bytes(4, 46, 7), "List   ");
}

// Choosing the rule again turns it off. The flags key is then removed, not stored as zero.
TEST_F(DefinitionTest, MustEnterTogglesItsCatalogueEntry) {
    EXPECT_TRUE(Menu(name, "m{Enter}"));
    EXPECT_EQ(Flags(name), "\x08");
    EXPECT_TRUE(db.Exists(Catalogue(6, name)));
    EXPECT_EQ(Bytes(4, 46, 31), std::string(21, ' ') + "Must Enter");
    EXPECT_TRUE(Menu(name, "m{Enter}"));
    EXPECT_FALSE(db.Exists(Def(name, {7})));
    EXPECT_FALSE(db.Exists(K({3, 6})));
}

TEST_F(DefinitionTest, NoneKeepsTheListForLater) {
    rules.AddListItem(name, "Alpha");
    rules.AddListItem(name, "Beta");
    SetFlags(name, ValidateList | ValidateMustEnter);
    db.store.StoreMark(DatabaseChannel, Catalogue(6, name));
    db.store.StoreMark(DatabaseChannel, Catalogue(7, name));
    const std::string record = AddRecord({});
    checker.MarkInvalid(record, name, ValidateMustEnter);

    EXPECT_TRUE(Menu(name, "n{Enter}"));
    EXPECT_FALSE(db.Exists(Def(name, {7})));
    EXPECT_FALSE(db.Exists(K({3, 6})));
    EXPECT_FALSE(db.Exists(K({3, 7})));
    EXPECT_FALSE(db.Exists(K({20})));
    EXPECT_EQ(ListKeys(name).size(), 2u);

    // Choosing List while items are stored brings the rule back without typing, so Esc straight
    // away still leaves it on.
    EXPECT_TRUE(Menu(name, "l{Enter}{Esc}"));
    EXPECT_EQ(Flags(name), "\x02");
    EXPECT_TRUE(db.Exists(Catalogue(7, name)));
    EXPECT_EQ(Bytes(8, 44, 8), "_ Alpha ");
    EXPECT_EQ(Bytes(9, 44, 8), "_ Beta  ");
}

TEST_F(DefinitionTest, EscAtTheMenuChangesNothing) {
    SetFlags(name, ValidateUnique);
    EXPECT_FALSE(Menu(name, "{Esc}"));
    EXPECT_EQ(Flags(name), "\x01");
}

TEST_F(DefinitionTest, PanelFrameAndRuleWords) {
    rules.DrawValidationFrame();
    for (int row = 2; row <= 22; ++row) {
        EXPECT_EQ(Bytes(row, 42, 1), "\xBA");
        EXPECT_EQ(Attrs(row, 42, 1), "\x06");
    }
    EXPECT_EQ(Bytes(3, 46, 17), "Validation Type: ");
    EXPECT_EQ(Attrs(3, 46, 17), std::string(17, '\x06'));
    struct Case {
        std::uint8_t flags;
        std::string row4;
    } cases[] = {
        {0, "<none>"},
        {ValidateUnique, std::string(13, ' ') + "Unique"},
        {ValidateList | ValidateMustEnter, "List" + std::string(17, ' ') + "Must Enter"},
        {0x0F, "List  Range  Unique  Must Enter"},
    };
    // Each word has a fixed place, counted from column 46: List at 0, Range at 6, Unique at 13 and
    // Must Enter at 21. Rules that are off leave blanks, so the others do not move.
    for (const Case& c : cases) {
        SetFlags(name, c.flags);
        EXPECT_EQ(rules.ShowValidationPanel(name), c.flags);
        EXPECT_EQ(Bytes(4, 43, 37), Pad("   " + c.row4, 37));
        EXPECT_EQ(Attrs(4, 46, 31), std::string(31, '\x03'));
    }
}

TEST_F(DefinitionTest, PickShowsBrokenRulesInReverseAndGivesTheItem) {
    rules.AddListItem(name, "Alpha");
    rules.AddListItem(name, "Beta  ");
    SetFlags(name, ValidateList | ValidateUnique);
    const std::string record = AddRecord({{name, "Gamma"}});
    checker.MarkInvalid(record, name, ValidateUnique);
    screen.PutText(3, 5, 50, "record");

    std::string atStart4, attrs4, fieldName;
    console.onRead = [&] {
        // Only the first read is captured, while the panel is as first drawn; later keys move the
        // selection.
        if (!attrs4.empty()) return;
        atStart4 = Bytes(4, 46, 31);
        attrs4 = Attrs(4, 46, 31);
        fieldName = Bytes(2, 46, 16);
    };
    console.pushKeys("{Down}{F3}{Enter}");
    bool undo = false;
    EXPECT_TRUE(rules.ValidationCommand(record, name, [&] { undo = true; }));
    EXPECT_TRUE(undo);
    EXPECT_EQ(db.Get(Key().add(5).append(record).append(FieldKeyPath(name))), "Beta");
    EXPECT_EQ(fieldName, "Field Name: Name");
    EXPECT_EQ(atStart4, Pad("List" + std::string(9, ' ') + "Unique", 31));
    std::string expected(31, '\x03');
    // Unique starts at 46 + 13 = 59 and has six letters, so columns 59 to 64 are reversed. List is
    // active but not broken and keeps the normal attribute.
    for (int c = 59 - 46; c <= 64 - 46; ++c) expected[static_cast<std::size_t>(c)] = '\x30';
    EXPECT_EQ(attrs4, expected);
    EXPECT_EQ(console.toneCount(), 3);  // F3 beeps
    // Text that was on the screen before the panel opened must be back afterwards.
    EXPECT_EQ(Bytes(5, 50, 6), "record");
}

// With no list to choose from, "a" and Enter have no effect, and only Esc ends the wait, with
// false as the result.
TEST_F(DefinitionTest, PickWithoutAListWaitsForEsc) {
    SetFlags(amount, ValidateMustEnter);
    const std::string record = AddRecord({});
    std::string prompt;
    console.onRead = [&] { prompt = Bytes(24, 3, 39); };
    console.pushKeys("a{Enter}{Esc}");
    std::string text;
    EXPECT_FALSE(rules.PickFromValidationList(record, amount, text));
    EXPECT_EQ(prompt, " To return from validation, press Esc. ");
    EXPECT_EQ(console.keysLeft(), 0u);
}

}  // namespace
}  // namespace vellumar::test
