// Field catalogue: names, type groups, definitions as stored, lookups.
#include "fields/field_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fields/formula.h"
#include "support/test_database.h"
#include "store/key.h"

namespace vellumar {
namespace {

// Key string of field number n (below 128).
std::string FK(int n) {
    // The length byte 2 counts the bytes after it: a component made of its own byte count 1 and
    // the number. From 128 on, a number needs a two-byte component, so tests write those keys out
    // in full.
    return std::string{'\x02', '\x01', static_cast<char>(n)};
}

// One item of a field's stored definition lies at path 3, 5, n, item. The tests below pin item 1
// as the name, 2 as the type code, 5 as the formula text or the encoded summary, and 6 as the
// compiled code.
std::string FieldItem(int n, std::uint8_t item) {
    return Key().add(3).add(5).add(static_cast<std::uint8_t>(n)).add(item).bytes();
}

// Letters go to upper case, each run of other characters except digits becomes one blank, and
// blanks at both ends go. So "  x9  y  " gives "X9 Y", and a name without a letter or digit gives
// an empty string.
TEST(NormalizeFieldName, Cases) {
    const std::map<std::string, std::string> cases = {
        {"last-name", "LAST NAME"},
        {"Last  Name", "LAST NAME"},
        {" LAST NAME", "LAST NAME"},
        {"A M O U N T", "A M O U N T"},
        {"a m o u n t", "A M O U N T"},
        {"AMOUNT!", "AMOUNT"},
        {"Amount", "AMOUNT"},
        {"!!!", ""},
        {"", ""},
        {"  x9  y  ", "X9 Y"},
        {"Caf\x82", "CAF"},  // characters above 127 are blanks
        {"\x82t\xE1", "T"},
        {"tab\tend", "TAB END"},
    };
    for (const auto& [name, normal] : cases) {
        EXPECT_EQ(NormalizeFieldName(name), normal) << '"' << name << '"';
    }
}

TEST(TypeGroups, MatchTheirCodes) {
    struct Group {
        const char* name;
        TypeGroup group;
        std::set<int> codes;
    };
    // A refused group is not the complement of its accepting group: code 14 is in neither Sortable
    // nor SortRefused, and 14 and 15 are in neither Validated nor ValidationRefused. A new type
    // code has to be placed in each list on purpose.
    const std::vector<Group> groups = {
        {"Enterable", EnterableTypes, {1, 2, 3}},
        {"Text", TextTypes, {1, 11}},
        {"Number", NumberTypes, {2, 12}},
        {"Date", DateTypes, {3, 13}},
        {"IndexNumber", IndexNumberTypes, {2, 4, 12}},
        {"DecimalValue", DecimalValueTypes, {2, 4, 7, 9, 12, 14}},
        {"Summary", SummaryTypes, {5, 10, 15}},
        {"FormulaOperand", FormulaOperandTypes, {2, 12, 15}},
        {"EarlierOperand", EarlierOperandTypes, {4}},
        {"Summarizable", SummarizableTypes, {2, 4}},
        {"Countable", CountableTypes, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"ValidationRefused", ValidationRefused, {4, 5, 6, 7, 8, 9, 10}},
        {"Validated", ValidatedTypes, {1, 2, 3, 11, 12, 13}},
        {"Sortable", SortableTypes, {1, 2, 3, 4, 11, 12, 13, 15}},
        {"SortRefused", SortRefused, {5, 6, 7, 8, 9, 10}},
        {"Formattable", FormattableTypes, {2, 4, 5, 7, 10, 12, 15}},
        {"SubSummarySort", SubSummarySortTypes, {1, 2, 3, 4}},
        {"StoredValue", StoredValueTypes, {1, 2, 3, 4, 11, 12, 13, 15}},
        {"TextKind", TextKindTypes, {1, 6, 11}},
        {"DateKind", DateKindTypes, {3, 8, 13}},
        {"Linked", LinkedTypes, {6, 7, 8, 9, 10}},
        {"Copied", CopiedTypes, {11, 12, 13, 14, 15}},
    };
    for (const Group& g : groups) {
        // The range runs past both ends of the codes 1 to 15, so contains() must also answer false
        // for -1, 0 and 16 rather than match a neighbouring bit or entry.
        for (int code = -1; code <= 16; ++code) {
            EXPECT_EQ(g.group.contains(code), g.codes.count(code) == 1) << g.name << " " << code;
        }
    }
}

TEST(FieldTypes, WidthsAndTexts) {
    struct Row {
        int code;
        int width;
        const char* column;
        const char* family;
    };
    // Width depends on the kind of value: 50 for text, 10 for dates, 15 for the rest. Only the
    // plain codes 4 and 5 show "="; their linked and copied forms, 9, 10, 14 and 15, show
    // "Number".
    const std::vector<Row> rows = {
        {1, 50, "Text", ""},
        {2, 15, "Number", ""},
        {3, 10, "Date", ""},
        {4, 15, "=", ""},
        {5, 15, "=", ""},
        {6, 50, "Text", "Linked from"},
        {7, 15, "Number", "Linked from"},
        {8, 10, "Date", "Linked from"},
        {9, 15, "Number", "Linked from"},
        {10, 15, "Number", "Linked from"},
        {11, 50, "Text", "Copied from"},
        {12, 15, "Number", "Copied from"},
        {13, 10, "Date", "Copied from"},
        {14, 15, "Number", "Copied from"},
        {15, 15, "Number", "Copied from"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DefaultWidth(r.code), r.width) << r.code;
        EXPECT_EQ(TypeColumnText(r.code), r.column) << r.code;
        EXPECT_EQ(FamilyText(r.code), r.family) << r.code;
    }
    // Codes just outside the table give an empty text, not a failure.
    EXPECT_EQ(TypeColumnText(0), "");
    EXPECT_EQ(TypeColumnText(16), "");
}

TEST(FieldKeys, Strings) {
    EXPECT_TRUE(IsFieldKey(FK(2)));
    EXPECT_TRUE(IsFieldKey(std::string("\x03\x02\x80\x80", 4)));
    EXPECT_FALSE(IsFieldKey(std::string("\x02\x01", 2)));          // cut
    EXPECT_FALSE(IsFieldKey(std::string("\x03\x01\x02\x01", 4)));  // two components' worth
    EXPECT_FALSE(IsFieldKey(std::string(11, '\x09')));
    // The path form is the key without its length byte, and FieldKeyFromComponent puts that byte
    // back, so the two calls undo each other.
    EXPECT_EQ(FieldKeyPath(FK(2)), std::string("\x01\x02", 2));
    EXPECT_EQ(FieldKeyFromComponent(std::string("\x01\x02", 2)), FK(2));
}

// A summary is one kind byte followed by the field key; a sort is one direction byte followed by
// the position, low byte first. Decoding refuses an unknown kind such as 4 and a key shorter than
// its length byte says.
TEST(FieldSpecs, Encodings) {
    const SummarySpec total{SummaryKind::Total, FK(2)};
    EXPECT_EQ(total.Encode(), std::string("\x01\x02\x01\x02", 4));
    std::optional<SummarySpec> back = SummarySpec::Decode(std::string("\x03\x02\x01\x07", 4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, SummaryKind::Count);
    EXPECT_EQ(back->field, FK(7));
    EXPECT_FALSE(SummarySpec::Decode(std::string("\x04\x02\x01\x07", 4)));
    EXPECT_FALSE(SummarySpec::Decode(std::string("\x01\x02\x01", 3)));

    // Two different bytes in the position show the order: 0x0102 is stored as 02 01.
    const SortSpec sort{true, 0x0102};
    EXPECT_EQ(sort.Encode(), std::string("\x01\x02\x01", 3));
    // The explicit length is needed because the bytes begin with a zero, at which a plain literal
    // would end.
    std::optional<SortSpec> s = SortSpec::Decode(std::string("\x00\x05\x00", 3));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->descending);
    EXPECT_EQ(s->position, 5);
}

// Each test gets a new fixture object, so its first field is number 1 unless the test sets the
// counter itself.
class CatalogueTest : public ::testing::Test {
  protected:
    // Must stay declared before the catalogue, which is built from its store and events: members
    // are initialised in the order of declaration.
    testing::TestDatabase db;
    FieldCatalogue fields{db.store, db.events};
};

TEST_F(CatalogueTest, CreateFieldStoresDefinitionAndIndex) {
    EXPECT_EQ(fields.CreateField("Name  ", TextField), FK(1));
    EXPECT_EQ(fields.CreateField("Age", NumberField), FK(2));
    EXPECT_EQ(db.Get(FieldItem(1, 1)), "Name");
    EXPECT_EQ(db.Get(FieldItem(1, 2)), "\x01");
    EXPECT_EQ(db.Get(FieldItem(2, 2)), "\x02");
    // Path 3, 0 holds the component of the last number given out, here 2. CreateField counts on
    // from it, so the tests can choose the next number by writing this item.
    EXPECT_EQ(db.Get(testing::K({3, 0})), std::string("\x01\x02", 2));
    EXPECT_TRUE(db.Exists(testing::K({1, 1})));
    EXPECT_TRUE(db.Exists(testing::K({1, 2})));

    std::optional<FieldDefinition> def = fields.ReadField(FK(2));
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name, "Age");
    EXPECT_EQ(def->type, NumberField);
    EXPECT_FALSE(fields.ReadField(FK(3)));
}

TEST_F(CatalogueTest, NumbersAreNeverReused) {
    fields.CreateField("A", TextField);
    fields.CreateField("B", TextField);
    EXPECT_EQ(fields.CreateField("C", TextField), FK(3));
    // Deleting path 3, 5, 3 takes the items below it along, so both the name and the type of field
    // 3 are gone.
    db.store.StoreDelete(DatabaseChannel, testing::K({3, 5, 3}));
    // The counter does not go back after a deletion. Summaries and compiled formulas hold field
    // keys, so a number used again would make an old reference point at an unrelated field.
    EXPECT_EQ(fields.CreateField("D", TextField), FK(4));
    EXPECT_EQ(fields.FieldName(FK(3)), "(a deleted field)");
    EXPECT_EQ(fields.FieldType(FK(3)), 0);
    EXPECT_EQ(fields.FieldType(FK(4)), TextField);

    std::vector<std::string> names;
    fields.EachField([&](const FieldDefinition& d) { names.push_back(d.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D"}));
}

TEST_F(CatalogueTest, FieldOrderFollowsCreationAcrossGrowth) {
    // Field 128 has the two-byte component 0x80 0x80 and still lists last.
    db.store.StorePut(DatabaseChannel, testing::K({3, 0}), std::string("\x01\x7F", 2));
    // With the counter set to 127, the next field is number 128, without creating the fields
    // before it. Its key has length byte 3 where smaller numbers have 2, which keeps byte order
    // equal to creation order.
    EXPECT_EQ(fields.CreateField("Late", NumberField), std::string("\x03\x02\x80\x80", 4));
    fields.CreateField("Later", NumberField);
    std::vector<std::string> names;
    fields.EachField([&](const FieldDefinition& d) { names.push_back(d.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"Late", "Later"}));
}

// Names are compared in normal form, so "AMOUNT!" meets "Amount", while "a m o u n t" keeps its
// blanks and stays a different name.
TEST_F(CatalogueTest, NamesTaken) {
    fields.CreateField("Amount", NumberField);
    EXPECT_TRUE(fields.FieldNameTaken("AMOUNT!"));
    EXPECT_TRUE(fields.FieldNameTaken(" amount"));
    EXPECT_FALSE(fields.FieldNameTaken("a m o u n t"));
    // The normal form is empty here. It counts as free until some field has such a name, and then
    // any name without letters or digits, such as "-?-", is taken.
    EXPECT_FALSE(fields.FieldNameTaken("!!!"));
    fields.CreateField("!!!", TextField);
    EXPECT_TRUE(fields.FieldNameTaken("-?-"));
}

// A number field or copied summary is found wherever it stands, a calculation only if its key
// sorts before the owner's, and text and summary fields not at all. With owner 3, "Early" (2) is
// found but "Own" (3) and "Late" (4) are not.
TEST_F(CatalogueTest, FindFieldByNameKeepsFormulaOwnerRule) {
    fields.CreateField("Price", NumberField);                            // 1
    fields.CreateField("Early", CalculationField);                       // 2
    const FieldKey owner = fields.CreateField("Own", CalculationField);  // 3
    fields.CreateField("Late", CalculationField);                        // 4
    fields.CreateField("Label", TextField);                              // 5
    fields.CreateField("Later price", NumberField);                      // 6
    fields.CreateField("Sum", SummaryField);                             // 7
    fields.CreateField("Copied sum", CopiedSummary);                     // 8

    struct Case {
        const char* name;
        std::string owner;
        std::optional<FieldKey> found;
    };
    // As owner this key sorts after the fields created here, so no calculation is turned down for
    // its position.
    const std::string highest(kHighestFieldKey);
    const std::vector<Case> cases = {
        {"Price", owner, FK(1)},
        {"price!", owner, FK(1)},
        {"Early", owner, FK(2)},
        {"Own", owner, std::nullopt},
        {"Late", owner, std::nullopt},
        {"Late", highest, FK(4)},
        {"Label", highest, std::nullopt},
        {"later  price", owner, FK(6)},
        {"Sum", highest, std::nullopt},
        {"Copied sum", owner, FK(8)},
        {"Nothing", highest, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fields.FindFieldByName(DatabaseChannel, c.name, c.owner), c.found) << c.name;
    }
}

TEST_F(CatalogueTest, FindFieldByNameInAnotherDatabaseTakesEveryCalculation) {
    constexpr int other = 2;
    ASSERT_TRUE(CreateDatabase(db.store, other, "other.db"));
    // Shares the store and events with the fixture's catalogue but works on channel 2, where field
    // numbers start again at 1.
    FieldCatalogue otherFields(db.store, db.events, other);
    otherFields.CreateField("Early", NumberField);
    otherFields.CreateField("Late", CalculationField);
    // The owner's key belongs to the catalogue's own database, so its position means nothing in
    // another one and calculation 2 is found for owner 1. The next line asks the same through the
    // catalogue of channel 2 itself, and there the position rule applies.
    EXPECT_EQ(fields.FindFieldByName(other, "late", FK(1)), FK(2));
    EXPECT_EQ(otherFields.FindFieldByName(other, "late", FK(1)), std::nullopt);
    EXPECT_EQ(fields.FindFieldByName(DatabaseChannel, "late", kHighestFieldKey), std::nullopt);
    db.store.StoreClose(other);
}

TEST_F(CatalogueTest, CompilerSeesTheCatalogue) {
    fields.CreateField("Age", NumberField);
    const FieldKey doubled = fields.CreateField("Doubled", CalculationField);
    fields.CreateField("Later", CalculationField);
    CatalogueFormulaNames names(fields);

    // "age" is found regardless of case, but "Later" is field 3 and the owner is field 2, so the
    // compiler fails on it and quotes the name as typed.
    CompiledFormula f = CompileFormula("age+Later", kFormulaCodeCapacity, doubled, names);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.message, "\"Later\" is not a number or calculation field above this one.");

    f = CompileFormula("Age", kFormulaCodeCapacity, doubled, names);
    ASSERT_TRUE(f.ok);
    // Opcode 5 followed by the whole key string of field 1, length byte included.
    EXPECT_EQ(f.code, std::string("\x05\x02\x01\x01", 4));
}

TEST_F(CatalogueTest, SummaryDescriptions) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    const FieldKey total = fields.CreateField("Total age", SummaryField);
    // The encoded summary goes into item 5, the same item that holds a calculation's text. That is
    // why the definition's formula member is decoded as a SummarySpec below.
    fields.SetSummarySpec(total, {SummaryKind::Total, age});
    EXPECT_EQ(db.Get(FieldItem(2, 5)), std::string("\x01\x02\x01\x01", 4));
    std::optional<FieldDefinition> def = fields.ReadField(total);
    ASSERT_TRUE(def);
    std::optional<SummarySpec> summary = SummarySpec::Decode(def->formula);
    ASSERT_TRUE(summary);
    EXPECT_EQ(fields.SummaryDescription(*summary), "Total of Age");
    EXPECT_EQ(fields.SummaryDescription({SummaryKind::Average, age}), "Average of Age");
    db.store.StoreDelete(DatabaseChannel, testing::K({3, 5, 1}));
    EXPECT_EQ(fields.SummaryDescription(*summary), "Total of (a deleted field)");
    // Field 9 was not created in this test; an unknown key reads the same as a deleted field.
    EXPECT_EQ(fields.SummaryDescription({SummaryKind::Count, FK(9)}), "Count of (a deleted field)");
}

TEST_F(CatalogueTest, FormulaTextRemovedWhenEmpty) {
    const FieldKey c = fields.CreateField("C", CalculationField);
    // The code is stored as passed in, not compiled from the text: a lone opcode 4 comes back
    // unchanged.
    fields.SetFormula(c, "3*4", "\x04");
    EXPECT_EQ(db.Get(FieldItem(1, 5)), "3*4");
    fields.SetFormula(c, "", "\x04");
    EXPECT_FALSE(db.Exists(FieldItem(1, 5)));
    EXPECT_EQ(db.Get(FieldItem(1, 6)), "\x04");
}

TEST_F(CatalogueTest, DefinitionWithoutTypeIsAFileError) {
    fields.CreateField("Good", TextField);
    fields.CreateField("Broken", TextField);
    // Only the type goes; the name of field 2 stays, so the definition is incomplete rather than
    // deleted.
    db.store.StoreDelete(DatabaseChannel, FieldItem(2, 2));
    fields.CreateField("After", TextField);
    std::vector<std::string> names;
    // EachField leaves out the incomplete definition, reports it once as a file error and still
    // goes on to the field after it.
    fields.EachField([&](const FieldDefinition& d) { names.push_back(d.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "After"}));
    EXPECT_EQ(db.events.fileErrors, 1);
}

}  // namespace
}  // namespace vellumar
