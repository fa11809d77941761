// The Define Fields screen: its list, its five commands and what they leave
// in the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "define/define_fixture.h"
#include "fields/formula.h"
#include "store/field_index.h"
#include "store/index_terms.h"

namespace vellumar::testing {
namespace {

using namespace std::string_literals;

// Drives the Define Fields screen with scripts of keys and then compares screen cells and store
// nodes with values built by hand. Run gives true when the keys end the visit and false when they
// run out while the screen still waits, so a test that looks at a prompt expects false. The
// helpers below spell out keys and stored values byte by byte, so a change of the file format
// shows up as a failure. Some tests skip the screen's own commands and fill the store or call the
// list directly to reach states a short script could not.
const std::string TypeName =
    "Type a field name, then press "s + Enter + ".  To stop creating fields, press Esc.";

// One item of a field's definition. The tests use item 1 for the name, 4 for the sort order, 5 for
// the formula and 7 for the validation flags.
std::string DefKey(const FieldKey& f, int item) {
    return Key().add(3).add(5).append(FieldKeyPath(f)).add(item);
}
// The top of a field's index: terms stand below it, and record numbers below each term.
std::string IndexKey(const FieldKey& f) {
    return Key().add(1).append(FieldKeyPath(f));
}

// (4)(5)(layout)(5)(line, column)
std::string ItemKey(int layout, int line, int column) {
    std::string c{static_cast<char>(line >> 8), static_cast<char>(line), static_cast<char>(column)};
    return Key().add(4).add(5).add(layout).add(5).add(c);
}
// Item values as stored: width, attribute, type, row 1, height 1, no digits, fixed size, string.
std::string TextItem(const std::string& text) {
    // The length appears twice, as the width on the layout and as the count before the string.
    // Both are single bytes, so this serves short labels.
    return std::string{static_cast<char>(text.size()), 3, 0, 1, 0, 1, 0, '\xFF', 0,
                       static_cast<char>(text.size())} +
           text;
}
// Laid out like a text item up to the fixed size, but with the field's key in place of the counted
// string.
std::string FieldItem(const FieldKey& f, int type, int width) {
    return std::string{
               static_cast<char>(width), 11, static_cast<char>(type), 1, 0, 1, 0, '\xFF', 0} +
           f;
}
// A partition is found by its first line, again high byte first.
std::string PartitionKey(int layout, int first) {
    std::string c{static_cast<char>(first >> 8), static_cast<char>(first)};
    return Key().add(4).add(5).add(layout).add(10).add(c);
}
std::string SubSummary(const FieldKey& f, int last) {
    return std::string{2, static_cast<char>(last), 0} + f;
}
// Takes the first term the reader makes of the value, so the expected index key follows the same
// encoding as the index itself.
std::string NumberTerm(const std::string& value) {
    TermReader reader;
    reader.StartTerms(CalculationField, value);
    EXPECT_TRUE(reader.NextTerm()) << value;
    return TermComponent(reader.term());
}
std::string Repeat(const std::string& key, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += key;
    return out;
}
// Puts each text over the blanks at its column. The line stays 80 long as long as no part runs
// past the right edge.
std::string Line(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string line(80, ' ');
    for (const auto& [col, text] : parts) line.replace(col, text.size(), text);
    return line;
}

TEST_F(DefineFieldsTest, EmptyFileGoesStraightToTheNamePrompt) {
    // With no fields there is nothing to list, so the name prompt opens without a command, and the
    // empty script leaves it waiting.
    EXPECT_FALSE(Run(""));
    EXPECT_EQ(Bytes(0, 33, 13), "Define Fields");
    EXPECT_EQ(Bytes(3, 10, 10), "Field Name");
    EXPECT_EQ(Bytes(3, 30, 10), "Field Type");
    EXPECT_EQ(Attrs(3, 10, 10), Fill(10, 6));
    EXPECT_EQ(Bytes(5, 8, 1), "\xFE");
    EXPECT_EQ(Attrs(5, 8, 1), Fill(1, 11));
    EXPECT_EQ(Message(23), TypeName);
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorCol(), 10);

    // After Esc the list is empty and F2 runs the Define Fields menu.
    EXPECT_FALSE(Run("{Esc}{F2}"));
    EXPECT_EQ(Bytes(5), std::string(80, ' '));
    std::vector<int> markers;
    std::string menu = MenuLine(MenuLabels(27), markers);
    // The marker before the first label changes to the sign of the current choice, since the menu
    // has just been opened.
    menu[markers[0]] = '\xFE';
    menu.resize(80, ' ');
    EXPECT_EQ(Bytes(24), menu);
    EXPECT_TRUE(FieldKeys().empty());
}

TEST_F(DefineFieldsTest, UserPathLeavesTheDefinitionsInTheFile) {
    // Creates five fields, then Esc ends creating. The second half renames the first field and
    // deletes the third, Born. The Enters without a letter accept the choice already offered, and
    // the two Ups in the Sum step lead to Age.
    ASSERT_TRUE(
        Run("Name{Enter}{Enter}"
            "Age{Enter}n{Enter}"
            "Born{Enter}d{Enter}"
            "Total{Enter}c{Enter}Age*2{Enter}"
            "Sum{Enter}s{Enter}{Enter}{Up}{Up}{Enter}"
            "{Esc}"
            "{Ctrl+Home}{F2}r{Enter}{Ctrl+Del}FullName{Enter}"
            "{Down}{Down}{F2}d{Enter}{Enter}{Enter}"
            "{Esc}"));
    EXPECT_EQ(events.fileErrors, 0);
    // Numbers are not closed up after a delete: Total and Sum keep 4 and 5.
    EXPECT_EQ(FieldKeys(), (std::vector<FieldKey>{F(1), F(2), F(4), F(5)}));
    EXPECT_FALSE(Exists(IndexKey(F(3))));
    // The fields created during the visit stand on the current layout, one a line from line 2.
    EXPECT_EQ(Get(ItemKey(1, 2, 1)), TextItem("FullName"));
    EXPECT_EQ(Get(ItemKey(1, 2, 21)), FieldItem(F(1), 1, 50));
    EXPECT_EQ(Get(ItemKey(1, 3, 21)), FieldItem(F(2), 2, 15));
    EXPECT_EQ(Get(ItemKey(1, 4, 1)), TextItem("Total"));
    EXPECT_EQ(Get(ItemKey(1, 5, 21)), FieldItem(F(5), 5, 15));
    EXPECT_FALSE(Exists(ItemKey(1, 6, 1)));
    // Propagation tables: Total depends on Age, Sum summarizes Age, Total is placed at line 4.
    EXPECT_TRUE(Exists(Key().add(15).add(6).append(FieldKeyPath(F(2))).append(FieldKeyPath(F(4)))));
    EXPECT_TRUE(Exists(Key().add(15).add(9).append(FieldKeyPath(F(2))).append(FieldKeyPath(F(5)))));
    EXPECT_TRUE(Exists(Key().add(15).add(5).append(FieldKeyPath(F(4))).add("\x00\x04\x15"s)));

    // Flushing and closing before a second store opens the file proves that the definitions are on
    // disk and not just in buffers. The catalogue goes first because it works on this store.
    store->StoreFlushAll();
    catalogue.reset();
    store->StoreClose(DatabaseChannel);
    KeyedStore reopened(files, events, KeyedStore::MinBuffers);
    ASSERT_TRUE(OpenDatabase(reopened, DatabaseChannel, path));
    FieldCatalogue fields(reopened, events);
    std::vector<std::string> names;
    fields.EachField([&](const FieldDefinition& d) { names.push_back(d.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"FullName", "Age", "Total", "Sum"}));
    std::optional<FieldDefinition> total = fields.ReadField(F(4));
    ASSERT_TRUE(total);
    EXPECT_EQ(total->type, CalculationField);
    EXPECT_EQ(total->formula, "Age*2");
    // The code contains zero bytes, so the length 8 is given: a plain literal would end at the
    // first zero.
    EXPECT_EQ(total->code, "\x05\x02\x01\x02\x04"s + std::string("\0\0\0\0\0\0\0\x40", 8) + "\x02");
    std::optional<FieldDefinition> sum = fields.ReadField(F(5));
    ASSERT_TRUE(sum);
    // A summary keeps its choice where a calculation keeps its formula text: one byte, then the
    // key of the summarized field.
    EXPECT_EQ(sum->formula, "\x01"s + F(2));
    EXPECT_EQ(fields.FieldType(F(2)), NumberField);
    reopened.StoreClose(DatabaseChannel);
}

TEST_F(DefineFieldsTest, RowPictureShowsTypesFormulasAndSummaries) {
    const FieldKey price = Make("Price", NumberField);
    const FieldKey total = Make("Total", CalculationField);
    catalogue->SetFormula(total, "Price*2", "\x05"s + price);
    catalogue->SetSummarySpec(Make("Mean", SummaryField), SummarySpec{SummaryKind::Average, price});
    // No field 9 exists, so the row has to name its source as a deleted field.
    catalogue->SetSummarySpec(Make("Tally", SummaryField), SummarySpec{SummaryKind::Count, F(9)});
    Make("Link", LinkedNumber);
    EXPECT_FALSE(Run(""));
    // The first row is the current one and has its own marker and colour; the rows below it show
    // "_" and the plain colour.
    EXPECT_EQ(Bytes(5), Line({{8, "\xFE"}, {10, "Price"}, {30, "Number"}}));
    EXPECT_EQ(Attrs(5), Fill(80, 11));
    EXPECT_EQ(Bytes(6), Line({{8, "_"}, {10, "Total"}, {30, "="}, {32, "Price*2"}}));
    EXPECT_EQ(Attrs(6), Fill(80, 3));
    EXPECT_EQ(Bytes(7), Line({{8, "_"}, {10, "Mean"}, {30, "="}, {32, "Average of Price"}}));
    EXPECT_EQ(Bytes(8),
              Line({{8, "_"}, {10, "Tally"}, {30, "="}, {32, "Count of (a deleted field)"}}));
    EXPECT_EQ(Bytes(9), Line({{8, "_"}, {10, "Link"}, {30, "Number"}, {38, "Linked from"}}));
    EXPECT_EQ(Bytes(10), std::string(80, ' '));
}

TEST_F(DefineFieldsTest, SortAndValidationModesChangeTheRow) {
    const FieldKey a = Make("Amount", NumberField);
    const FieldKey b = Make("Bonus", CalculationField);
    catalogue->SetFormula(b, "Amount*1000+Amount", "\x05"s + a);
    // Only Bonus gets a sort order, so Amount shows that the columns in front of the name stay
    // blank without one.
    Put(DefKey(b, 4), SortSpec{true, 2}.Encode());
    FieldList list(screen, menus, keys, *catalogue);
    list.ShowFieldList("Sort Records", 14);
    // The modes are set after the list is shown, so the rows change only with the Refresh below.
    list.SortMode = true;
    list.ValidationMode = 1;
    list.Refresh();
    // Just the first 42 columns are compared. In the next row the formula starts at column 32 and
    // is cut to ten characters, "Amount*100".
    EXPECT_EQ(Bytes(5, 0, 42), Line({{8, "\xFE"}, {10, "Amount"}, {30, "Number"}}).substr(0, 42));
    EXPECT_EQ(Bytes(6, 0, 42),
              Line({{0, "    2 \x19"}, {8, "_"}, {10, "Bonus"}, {30, "="}, {32, "Amount*100"}})
                  .substr(0, 42));
    EXPECT_EQ(Attrs(5, 0, 42), Fill(42, 11));
}

TEST_F(DefineFieldsTest, ListKeysMoveTheCursorAndThePage) {
    // The zero keeps the names three characters long, which is what the check of the first row
    // reads.
    for (int i = 1; i <= 18; ++i) Make((i < 10 ? "N0" : "N") + std::to_string(i), TextField);
    Make("Q19", TextField);
    Make("R20", TextField);
    // A page holds 17 rows, 5 to 21. With 20 fields the last page starts at N04, the 16th Down
    // still stays on the page and the 17th scrolls to N02. Typing "n" on N01 goes to the next
    // match, N02, and from the last field the search starts over at N01. PgUp from the last page
    // stops at N01 and leaves the cursor on row 21.
    const struct {
        std::string keys;
        std::string firstRow;
        int cursorRow;
    } cases[] = {
        {"", "N01", 5},
        {"{Up}", "N01", 5},
        {"{Down}{Tab} ", "N01", 8},
        {Repeat("{Down}", 16), "N01", 21},
        {Repeat("{Down}", 17), "N02", 21},
        {"{Ctrl+End}{Down}", "N04", 21},
        {"{PgDn}", "N18", 5},
        {"{Ctrl+End}", "N04", 21},
        {"{Ctrl+End}{Ctrl+Home}", "N01", 5},
        {"{Ctrl+End}{PgUp}", "N01", 21},
        {"{Ctrl+End}" + Repeat("{Up}", 17), "N03", 5},
        {"q", "N04", 20},
        {"n", "N01", 6},
        {"{Ctrl+End}n", "N01", 5},
    };
    for (const auto& c : cases) {
        // Each case opens the screen anew, so its keys count from the first field.
        EXPECT_FALSE(Run(c.keys)) << c.keys;
        EXPECT_EQ(Bytes(5, 10, 3), c.firstRow) << c.keys;
        EXPECT_EQ(Bytes(c.cursorRow, 8, 1), "\xFE") << c.keys;
        EXPECT_EQ(Attrs(c.cursorRow, 0, 80), Fill(80, 11)) << c.keys;
    }
}

TEST_F(DefineFieldsTest, CommandsOnAnEmptyListOrAWrongFieldLeaveAPendingText) {
    // The leading Esc closes the name prompt that an empty file opens by itself.
    const struct {
        std::string keys;
        std::string text;
    } cases[] = {
        {"{Esc}{F2}r{Enter}", "There are no fields to be renamed."},
        {"{Esc}{F2}m{Enter}", "There are no fields to be modified."},
        {"{Esc}{F2}d{Enter}", "There are no fields to be deleted."},
        {"{Esc}{F2}v{Enter}", "There are no fields to be validated."},
        {"{Esc}x", "To define new fields, press F2, then select Create."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Run(c.keys)) << c.keys;
        EXPECT_EQ(Message(24), c.text) << c.keys;
        EXPECT_EQ(Attrs(24, 3, 1), Fill(1, 14)) << c.keys;
    }
    // The next key removes it and the menu is shown again.
    EXPECT_FALSE(Run("{Esc}x{Down}"));
    std::vector<int> markers;
    std::string menu = MenuLine(MenuLabels(27), markers);
    menu.resize(80, ' ');
    EXPECT_EQ(Bytes(24), menu);

    Make("Name", TextField);
    // The list now has a field, so no prompt has to be closed first, and the refusal concerns the
    // type of the field.
    EXPECT_FALSE(Run("{F2}m{Enter}"));
    EXPECT_EQ(Message(24), "Only calculation and summary field formulas can be modified.");
}

TEST_F(DefineFieldsTest, CreateRefusesBlankAndTakenNames) {
    // "last name" is refused against this one: names are compared without regard to case, and the
    // hyphen counts as a blank.
    Make("Last-Name", TextField);
    const struct {
        std::string keys;
        std::string message;
    } cases[] = {
        {"{F2}{Enter}   {Enter}",
         "Field names cannot be blank.  To stop creating fields, press Esc."},
        {"{F2}{Enter}last name{Enter}",
         "This field name is taken.  Type a different name or press Esc to cancel."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Run(c.keys)) << c.keys;
        EXPECT_EQ(Message(23), c.message) << c.keys;
        // Row 5 holds the existing field, so the prompt for the new name is still open on row 6
        // after the refusal.
        EXPECT_EQ(console.cursorRow(), 6) << c.keys;
    }
    // Esc at the type menu creates nothing.
    EXPECT_TRUE(Run("{F2}{Enter}First{Enter}{Esc}{Esc}"));
    EXPECT_EQ(FieldKeys(), std::vector<FieldKey>{F(1)});
}

TEST_F(DefineFieldsTest, RenameKeepsOrRefusesByNormalizedName) {
    const FieldKey qty = Make("Qty", NumberField);
    Make("Price", NumberField);
    // "price" clashes with the other field. "QTY" equals just the field's own name when case is
    // ignored, so it is accepted and stored as typed.
    const struct {
        std::string keys;
        std::string stored;
        std::string message;
    } cases[] = {
        {"{F2}r{Enter}{Ctrl+Del}price{Enter}", "Qty",
         "This field name is taken.  Type a different name or press Esc to cancel."},
        {"{F2}r{Enter}{Ctrl+Del}{Enter}", "Qty",
         "Field names cannot be blank.  To stop creating fields, press Esc."},
        {"{F2}r{Enter}{Ctrl+Del}Other{Esc}{Esc}", "Qty", ""},
        {"{F2}r{Enter}{Ctrl+Del}QTY{Enter}{Esc}", "QTY", ""},
    };
    for (const auto& c : cases) {
        // Puts the name back, as a case may have changed it.
        Put(DefKey(qty, 1), "Qty");
        const bool ended = Run(c.keys);
        // An empty message stands for a case that ends normally. The refused names leave the
        // prompt open, so those runs stop without ending.
        EXPECT_EQ(ended, c.message.empty()) << c.keys;
        EXPECT_EQ(Get(DefKey(qty, 1)), c.stored) << c.keys;
        if (!ended) {
            EXPECT_EQ(Message(23), c.message) << c.keys;
        }
    }
}

TEST_F(DefineFieldsTest, DeletingTheLastFieldStartsCreateAndNumbersGoOn) {
    Make("Only", TextField);
    // Esc at the first question and, in the next run, at the second both keep the field. Deleting
    // needs an Enter at each of them.
    EXPECT_TRUE(Run("{F2}d{Enter}{Esc}{Esc}"));
    EXPECT_TRUE(Run("{F2}d{Enter}{Enter}{Esc}{Esc}"));
    EXPECT_EQ(FieldKeys(), std::vector<FieldKey>{F(1)});

    // Both questions are answered, and as the list is now empty the name prompt opens at once, so
    // the run does not end.
    EXPECT_FALSE(Run("{F2}d{Enter}{Enter}{Enter}"));
    EXPECT_TRUE(FieldKeys().empty());
    EXPECT_FALSE(Exists(IndexKey(F(1))));
    EXPECT_EQ(Bytes(5, 8, 1), "\xFE");
    EXPECT_EQ(Message(23), TypeName);

    EXPECT_TRUE(Run("Next{Enter}{Enter}{Esc}{Esc}"));
    // The new field gets number 2: the number of a deleted field is not given out again.
    EXPECT_EQ(FieldKeys(), std::vector<FieldKey>{F(2)});
}

TEST_F(DefineFieldsTest, DeletingTheSecondOfThreeSortFieldsClosesTheGap) {
    const FieldKey a = Make("A", TextField);
    const FieldKey b = Make("B", NumberField);
    const FieldKey c = Make("C", DateField);
    Put(DefKey(a, 4), SortSpec{false, 1}.Encode());
    Put(DefKey(b, 4), SortSpec{true, 2}.Encode());
    Put(DefKey(c, 4), SortSpec{true, 3}.Encode());
    // B held place 2, so C moves from 3 to 2 and keeps its direction, while A, placed before the
    // gap, stays as it was.
    ASSERT_TRUE(Run("{Down}{F2}d{Enter}{Enter}{Enter}{Esc}"));
    EXPECT_EQ(FieldKeys(), (std::vector<FieldKey>{a, c}));
    EXPECT_EQ(Get(DefKey(a, 4)), SortSpec({false, 1}).Encode());
    EXPECT_EQ(Get(DefKey(c, 4)), SortSpec({true, 2}).Encode());
}

// Puts Qty into each kind of node that can refer to a field, with entries of Name beside it, so
// the sweep is checked both for what it removes and for what it leaves.
TEST_F(DefineFieldsTest, DeleteSweepsEveryPlaceTheFieldIsUsed) {
    const FieldKey qty = Make("Qty", NumberField);
    const FieldKey name = Make("Name", TextField);
    Put(DefKey(qty, 7), "\x0A");  // List and Must enter
    Put(Key().add(3).add(6).append(FieldKeyPath(qty)), "");
    Put(Key().add(3).add(6).append(FieldKeyPath(name)), "");
    Put(Key().add(3).add(7).append(FieldKeyPath(qty)), "");
    // Layout 1: label and placement of each field, partitions; layout 2 places Qty as well.
    Put(ItemKey(1, 2, 1), TextItem("Qty"));
    Put(ItemKey(1, 2, 21), FieldItem(qty, 2, 15));
    // A label on Name's line that differs from the deleted field's name only in case. It has to
    // stay.
    Put(ItemKey(1, 3, 1), TextItem("QTY"));
    Put(ItemKey(1, 3, 21), FieldItem(name, 1, 50));
    Put(PartitionKey(1, 1), "\x01\x03\x00\x00"s);
    // Of the three partitions, just this one is tied to Qty; the others have to survive.
    Put(PartitionKey(1, 5), SubSummary(qty, 6));
    Put(PartitionKey(1, 8), SubSummary(name, 9));
    Put(ItemKey(2, 7, 40), FieldItem(qty, 2, 15));
    // Records, index, invalid set, find pages.
    PutValue(1, qty, "5");
    PutValue(1, name, "x");
    // Record 2 has no other value, so it loses its last one and still has to remain as a record.
    PutValue(2, qty, "7");
    Put(Key(IndexKey(qty)).append(NumberTerm("5")).add(1), "");
    Put(Key().add(20).add(1).append(FieldKeyPath(qty)), "\x08");
    Put(Key().add(20).add(1).append(FieldKeyPath(name)), "\x08");
    Put(Key().add(20).add(2).append(FieldKeyPath(qty)), "\x08");
    Put(Key().add(6).add(5).add(1).append(FieldKeyPath(qty)), "5");

    ASSERT_TRUE(Run("{F2}d{Enter}{Enter}{Enter}{Esc}"));
    EXPECT_EQ(FieldKeys(), std::vector<FieldKey>{name});
    EXPECT_FALSE(Exists(IndexKey(qty)));
    EXPECT_FALSE(Exists(Key().add(3).add(6).append(FieldKeyPath(qty))));
    EXPECT_TRUE(Exists(Key().add(3).add(6).append(FieldKeyPath(name))));
    // Qty was the one entry here, so the parent node goes too, while (3)(6) lives on through Name.
    EXPECT_FALSE(Exists(Key().add(3).add(7)));
    EXPECT_FALSE(Exists(ItemKey(1, 2, 1)));
    EXPECT_FALSE(Exists(ItemKey(1, 2, 21)));
    EXPECT_EQ(Get(ItemKey(1, 3, 1)), TextItem("QTY"));
    EXPECT_EQ(Get(ItemKey(1, 3, 21)), FieldItem(name, 1, 50));
    EXPECT_FALSE(Exists(ItemKey(2, 7, 40)));
    EXPECT_TRUE(Exists(PartitionKey(1, 1)));
    EXPECT_FALSE(Exists(PartitionKey(1, 5)));
    EXPECT_TRUE(Exists(PartitionKey(1, 8)));
    EXPECT_FALSE(HasValue(1, qty));
    EXPECT_EQ(Value(1, name), "x");
    EXPECT_FALSE(HasValue(2, qty));
    EXPECT_TRUE(Exists(Key().add(5).add(2)));
    EXPECT_TRUE(Exists(Key().add(20).add(1).append(FieldKeyPath(name))));
    // Record 2 was marked for Qty alone and leaves the invalid set. Record 1 keeps its mark for
    // Name.
    EXPECT_FALSE(Exists(Key().add(20).add(2)));
    EXPECT_FALSE(Exists(Key().add(6).add(5).add(1).append(FieldKeyPath(qty))));
    EXPECT_EQ(events.fileErrors, 0);
}

TEST_F(DefineFieldsTest, NewFieldGoesOnTheLineAfterTheLastItem) {
    const FieldKey old = Make("Old", TextField);
    Put(ItemKey(1, 3, 1), TextItem("Old"));
    Put(ItemKey(1, 3, 21), FieldItem(old, 1, 50));
    ASSERT_TRUE(Run("{F2}{Enter}New{Enter}n{Enter}{Esc}{Esc}"));
    EXPECT_EQ(Get(ItemKey(1, 4, 1)), TextItem("New"));
    EXPECT_EQ(Get(ItemKey(1, 4, 21)), FieldItem(F(2), 2, 15));
    EXPECT_FALSE(Exists(ItemKey(1, 5, 1)));
    EXPECT_EQ(Get(ItemKey(1, 3, 21)), FieldItem(old, 1, 50));
}

TEST_F(DefineFieldsTest, CalculationsAreComputedForEveryRecordAndIndexed) {
    const FieldKey price = Make("Price", NumberField);
    PutValue(1, price, "5");
    // A record without a price, to tell "no result" from a result of zero.
    Put(Key().add(5).add(2).level(), "");
    ASSERT_TRUE(Run("{F2}{Enter}Zero{Enter}c{Enter}Price*0{Enter}{Esc}{Esc}"));
    const FieldKey zero = F(2);
    // 5*0 is a real value and is stored and indexed as "0", whereas record 2 has nothing to
    // calculate from and gets no value.
    EXPECT_EQ(Value(1, zero), "0");
    EXPECT_FALSE(HasValue(2, zero));
    EXPECT_TRUE(Exists(Key(IndexKey(zero)).append(NumberTerm("0")).add(1)));

    // Modify formula empties the index and files the new values.
    PutValue(2, price, "2");
    // Down moves to the calculation, the second field, and Ctrl+Del clears the old formula before
    // the new one is typed.
    ASSERT_TRUE(Run("{Down}{F2}m{Enter}{Ctrl+Del}Price*3{Enter}{Esc}"));
    EXPECT_EQ(Get(DefKey(zero, 5)), "Price*3");
    EXPECT_EQ(Value(1, zero), "15");
    EXPECT_EQ(Value(2, zero), "6");
    std::vector<std::string> terms;
    int ch = 0;
    // Walks the terms of the field: the term for "0" from the old formula would turn up here if
    // the index had not been emptied.
    store->OpenLevelNew(DatabaseChannel, IndexKey(zero), ch);
    std::string term;
    while (store->StoreNextKey(ch, MaxKeyLength, term)) terms.push_back(term);
    store->CloseChannel(ch);
    std::vector<std::string> expected{NumberTerm("6"), NumberTerm("15")};
    // The store gives the terms in byte order, so the expected ones are sorted the same way and
    // the test need not know how 6 and 15 are encoded.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(terms, expected);
}

TEST_F(DefineFieldsTest, PickFromListShowsIndexValuesAndGivesTheChosenKey) {
    const FieldKey born = Make("Born", DateField);
    Put(Key(IndexKey(born)).add("\x13\xAA\x67"s).add(1), "");  // 03/07/85
    Put(Key(IndexKey(born)).add("\x14\x02\x21"s).add(2), "");  // 01/01/2001
    FieldList list(screen, menus, keys, *catalogue);
    // Index terms are bare bytes. The list needs the type to show them as dates.
    list.IndexFieldType = DateField;
    int ch = 0;
    store->OpenLevelNew(DatabaseChannel, IndexKey(born), ch);
    screen.ShowTitleFrame("Show Index");
    // Text in the title row that belongs to the caller. It is checked again after the pick,
    // because the list must leave that row alone.
    screen.PutText(6, 0, 72, "  Pg \x18 ");
    std::string chosen;
    // The keys are queued beforehand, since the call reads them itself and returns only when the
    // choice is made.
    console.pushKeys("{Down}{Enter}");
    EXPECT_TRUE(list.PickFromList(ch, false, 65, false, chosen));
    // The result is the key component of the entry and not the date shown, so it can be used to go
    // on in the index.
    EXPECT_EQ(chosen, MakeComponent("\x14\x02\x21"));
    EXPECT_EQ(Bytes(12), std::string(80, '\xC4'));
    EXPECT_EQ(Bytes(14), Line({{8, "_"}, {10, "03/07/85"}}));
    EXPECT_EQ(Bytes(15), Line({{8, "\xFE"}, {10, "01/01/2001"}}));
    EXPECT_EQ(Bytes(16), std::string(80, ' '));
    EXPECT_EQ(Bytes(0, 72, 7), "  Pg \x18 ");

    console.pushKeys("{Esc}");
    EXPECT_FALSE(list.PickFromList(ch, false, 65, false, chosen));
    console.pushKeys("{F2}");
    // With the fourth argument true, F2 ends the list without a choice. With false, as below,
    // Enter after F2 takes the current entry, which is the first again because each call starts at
    // the top.
    EXPECT_FALSE(list.PickFromList(ch, false, 65, true, chosen));
    console.pushKeys("{F2}{Enter}");
    EXPECT_TRUE(list.PickFromList(ch, false, 65, false, chosen));
    EXPECT_EQ(chosen, MakeComponent("\x13\xAA\x67"));
    store->CloseChannel(ch);
}

}  // namespace
}  // namespace vellumar::testing
