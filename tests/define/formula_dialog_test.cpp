// The formula dialog with its field picker, and the summary dialog, driven
// through the Define Fields screen.
#include "define/formula_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "define/define_fixture.h"
#include "fields/formula.h"

namespace vellumar::testing {
namespace {

using namespace std::string_literals;

// Each text replaces as many fill characters as it has, so the row stays 80 long as long as col
// plus the text's size is at most 80.
std::string Row(std::initializer_list<std::pair<int, std::string>> parts, char fill = ' ') {
    std::string line(80, fill);
    for (const auto& [col, text] : parts) line.replace(col, text.size(), text);
    return line;
}

// The scripts end right after the formula's Enter, so Run returns false with the dialog still open
// and its rows can be read.
TEST_F(DefineFieldsTest, FailingFormulaShowsItsMessageAndACaret) {
    const std::string notField = "\" is not a number or calculation field above this one.";
    const struct {
        std::string formula;
        std::string message;
        // Marks where reading stopped: 4 in 1.2.3 is just past the second point, 4 in (1+2 is one
        // past the last character, and 5 in Bogus+1 is just past the unknown name.
        int caret;
    } cases[] = {
        {"1.2.3", std::string(kFormulaFailedMessage), 4},
        {"(1+2", std::string(kFormulaFailedMessage), 4},
        {"Bogus+1", "\"Bogus" + notField, 5},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Run("Calc{Enter}c{Enter}" + c.formula + "{Enter}")) << c.formula;
        EXPECT_EQ(Bytes(12), std::string(80, '\xC4'));
        EXPECT_EQ(Bytes(16, 0, 19), "Formula for \"Calc\":");
        EXPECT_EQ(Bytes(17), Row({{0, c.formula}}, '\xFA')) << c.formula;
        EXPECT_EQ(Bytes(18), Row({{c.caret, "^"}})) << c.formula;
        EXPECT_EQ(Message(23), c.message) << c.formula;
        // The next round relies on this as well: its script types the field name at once, which
        // works while there are no fields yet.
        EXPECT_TRUE(FieldKeys().empty());
    }
    // The instruction stands before the first attempt and menu 39 is shown.
    EXPECT_FALSE(Run("Calc{Enter}c{Enter}"));
    EXPECT_EQ(
        Message(23),
        "Type a formula using field names, numbers, and + - * / ( ).  Then press "s + Enter + ".");
    EXPECT_EQ(Message(24), "_ Select field");

    // Corrected, the formula is accepted; Esc in the dialog creates nothing.
    ASSERT_TRUE(Run("Calc{Enter}c{Enter}1.2.3{Enter}{Home}{Ctrl+Del}7 {Enter}{Esc}{Esc}"));
    ASSERT_EQ(FieldKeys(), std::vector<FieldKey>{F(1)});
    EXPECT_EQ(catalogue->ReadField(F(1))->formula, "7");
    ASSERT_TRUE(Run("{F2}{Enter}Other{Enter}c{Enter}{Esc}{Esc}"));
    EXPECT_EQ(FieldKeys(), std::vector<FieldKey>{F(1)});
}

// Creation order matters: the picker lists Price, Own, Later, Label from row 5. Own is the one
// edited, so Price alone is both above it and of an allowed type; Later is a calculation but
// stands below.
class FieldPickerTest : public DefineFieldsTest {
  protected:
    FieldPickerTest() {
        price = Make("Price", NumberField);
        own = Make("Own", CalculationField);
        later = Make("Later", CalculationField);
        label = Make("Label", TextField);
        catalogue->SetFormula(own, "Price+1", "\x05"s + price);
        catalogue->SetFormula(later, "1", "\x04"s + std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    }
    // Modify formula of Own, then F2 and "Select field".
    static std::string Pick(const std::string& before, const std::string& inPicker) {
        // One {Down} goes from Price to Own. The keys in before act on the formula, those in
        // inPicker on the field list. A caller that wants Run to return true must append the keys
        // that leave the dialog and the screen.
        return "{Down}{F2}m{Enter}" + before + "{F2}{Enter}" + inPicker;
    }
    FieldKey price, own, later, label;
};

TEST_F(FieldPickerTest, RefusesFieldsTheFormulaMayNotName) {
    const std::string refusal = "Select a number or calculation field above \"Own\".";
    // The picker opens on Own, so these moves land on Later, on Label and, with no move, on Own
    // itself.
    for (const std::string& moves : {"{Down}"s, "{Down}{Down}"s, ""s}) {
        EXPECT_FALSE(Run(Pick("", moves + "{Enter}"))) << moves;
        EXPECT_EQ(Message(23), refusal) << moves;
    }
    EXPECT_FALSE(Run(Pick("", "")));
    EXPECT_EQ(Message(23), "To select a field, position the cursor, then press "s + Enter + ".");
    // The picker offers the first seven rows; the formula stays below them.
    EXPECT_EQ(Bytes(6, 8, 5), "\xFE Own");
    EXPECT_EQ(Bytes(17, 0, 7), "Price+1");
}

TEST_F(FieldPickerTest, PutsTheNameAtTheCursor) {
    // The picker puts in the name and a blank, 6 characters for Price. After {End}* the text is 8
    // long, so the cursor ends at 14; two {Right} past the end of Price+1 put it at 9, the gap
    // becomes blanks, and it ends at 15.
    const struct {
        std::string before;
        std::string row17;
        int cursor;
    } cases[] = {
        {"", "Price 1", 6},                // overtype from the first character
        {"{Ins}", "Price Price+1", 6},     // insert mode
        {"{End}*", "Price+1*Price ", 14},  // after the text
        {"{End}{Right}{Right}", "Price+1  Price ", 15},
    };
    for (const auto& c : cases) {
        // The flag outlives a Run, so the {Ins} round could otherwise change the rounds after it.
        // The stored formula needs no reset, as these scripts stop before the Enter that would
        // save it.
        keys.InsertMode = false;
        EXPECT_FALSE(Run(Pick(c.before, "{Up}{Enter}"))) << c.before;
        EXPECT_EQ(Bytes(17, 0, static_cast<int>(c.row17.size()) + 1), c.row17 + "\xFA") << c.before;
        EXPECT_EQ(console.cursorRow(), 17) << c.before;
        EXPECT_EQ(console.cursorCol(), c.cursor) << c.before;
    }
    keys.InsertMode = false;
    ASSERT_TRUE(Run(Pick("{End}*", "{Up}{Enter}") + "{Enter}{Esc}"));
    EXPECT_EQ(catalogue->ReadField(own)->formula, "Price+1*Price");
}

TEST_F(FieldPickerTest, RefusesANameThatDoesNotFit) {
    // 1 + 36 + 1 + 37 + 1 makes 76 characters; the name and its blank would bring that to 82, more
    // than a row of 80 columns.
    const std::string longFormula = "1" + std::string(36, ' ') + "+" + std::string(37, ' ') + "1";
    catalogue->SetFormula(own, longFormula, "\x04"s + std::string(8, '\0'));
    ASSERT_EQ(longFormula.size(), 76u);
    EXPECT_FALSE(Run(Pick("{End}", "{Up}{Enter}")));
    EXPECT_EQ(Message(23), "This field cannot be selected because its name is too long.");
    // The picker stays open: Esc returns to the formula unchanged.
    ASSERT_TRUE(Run(Pick("{End}", "{Up}{Enter}{Esc}") + "{Enter}{Esc}"));
    EXPECT_EQ(catalogue->ReadField(own)->formula, longFormula);
}

TEST_F(DefineFieldsTest, SummaryDialogRefusesWhatCannotBeSummarized) {
    const FieldKey price = Make("Price", NumberField);
    const FieldKey name = Make("Name", TextField);
    const FieldKey calc = Make("Calc", CalculationField);
    catalogue->SetFormula(calc, "Price", "\x05"s + price);
    catalogue->SetSummarySpec(Make("Sum", SummaryField), SummarySpec{SummaryKind::Total, price});
    const std::string numbersOnly = "Only numbers and calculations can be totalled or averaged.";
    // An empty message means the choice is accepted, and field is then what the new summary must
    // refer to. The picker opens on Sum, the last field, so one {Up} reaches Calc, two Name and
    // three Price.
    const struct {
        std::string kind;
        std::string moves;
        std::string message;
        FieldKey field;
    } cases[] = {
        {"c{Enter}", "", "Summary fields cannot be counted.", {}},
        {"{Enter}", "{Up}{Up}", numbersOnly, {}},
        {"a{Enter}", "{Up}{Up}", numbersOnly, {}},
        {"a{Enter}", "{Up}", "", calc},
        {"c{Enter}", "{Up}{Up}", "", name},
        {"{Enter}", "{Up}{Up}{Up}", "", price},
    };
    for (const auto& c : cases) {
        const std::string script = "{F2}{Enter}S{Enter}s{Enter}" + c.kind + c.moves + "{Enter}";
        if (!c.message.empty()) {
            EXPECT_FALSE(Run(script)) << c.kind << c.moves;
            EXPECT_EQ(Message(23), c.message) << c.kind << c.moves;
            EXPECT_EQ(FieldKeys().size(), 4u);
            continue;
        }
        ASSERT_TRUE(Run(script + "{Esc}{Esc}")) << c.kind << c.moves;
        const FieldKey made = FieldKeys().back();
        std::optional<SummarySpec> summary = SummarySpec::Decode(catalogue->ReadField(made)->formula);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->field, c.field) << c.kind << c.moves;
        // For a total, kind is just {Enter}, so its first character is a brace and the expected
        // value falls through to 1.
        EXPECT_EQ(static_cast<int>(summary->kind), c.kind[0] == 'a' ? 2 : c.kind[0] == 'c' ? 3 : 1);
        // Removes the new field so that the next round's moves count from Sum again.
        store->StoreDelete(DatabaseChannel, Key().add(3).add(5).append(FieldKeyPath(made)));
    }
    EXPECT_FALSE(Run("{F2}{Enter}S{Enter}s{Enter}{Enter}"));
    EXPECT_EQ(Message(23),
              "Position the cursor on the field to be summarized, then press "s + Enter + ".");
    EXPECT_EQ(Bytes(8, 8, 5), "\xFE Sum");
}

}  // namespace
}  // namespace vellumar::testing
