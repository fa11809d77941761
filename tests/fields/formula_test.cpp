// Formulas: compiled code, failure messages and positions, evaluation.
#include "fields/formula.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vellumar {
namespace {

// Key string of field number n (below 128): length byte, then the component.
std::string Key(int n) {
    return std::string{'\x02', '\x01', static_cast<char>(n)};
}

// The cast to unsigned char is required: toupper is undefined for negative values, which a plain
// char above 127 can have.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A small field catalogue: names match regardless of case.
class FakeNames : public FormulaNames {
  public:
    struct Field {
        std::string name;
        int type;
        std::string key;
    };
    // The types cover what a formula may name (2 and 15), what it may name only above its own
    // field (4) and what it may not name (1 and 5). The keys rise in list order, which the
    // position rule depends on.
    std::vector<Field> fields = {
        {"Price", 2, Key(1)}, {"Age", 2, Key(2)},         {"Taxed", 4, Key(3)},
        {"Net", 4, Key(4)},   {"Later", 4, Key(5)},       {"Label", 1, Key(6)},
        {"Sum", 5, Key(7)},   {"Copied sum", 15, Key(8)},
    };
    std::optional<std::string> FindFieldByName(std::string_view name,
                                               std::string_view owner) const override {
        for (const auto& f : fields) {
            // The permission check is part of the match, so a forbidden field looks the same as an
            // unknown name. The compiler therefore gives one message for both.
            if (Upper(f.name) == Upper(name) && FormulaMayName(f.type, f.key, owner)) return f.key;
        }
        return std::nullopt;
    }
};

// Stands for one record: a key that is not in the map means the field has no value. The size
// argument is ignored, so the values set by the tests come back whole.
class FakeRecord : public FormulaRecord {
  public:
    std::map<std::string, std::string> values;
    std::optional<std::string> FieldValue(std::string_view key, std::size_t) const override {
        // The map compares std::string keys only, so the view has to be copied into a string for
        // the search.
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

// Builds the code for a constant: opcode 4 and the eight bytes of an IEEE double, low byte first,
// nine bytes in all. The value 1 is 0x3FF0000000000000, so its last two bytes are F0 3F.
std::string Constant(const std::vector<unsigned char>& littleEndian) {
    std::string s(1, '\x04');
    for (unsigned char b : littleEndian) s += static_cast<char>(b);
    return s;
}
const std::string k0 = Constant({0, 0, 0, 0, 0, 0, 0, 0});
const std::string k1 = Constant({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
const std::string k2 = Constant({0, 0, 0, 0, 0, 0, 0, 0x40});
const std::string k3 = Constant({0, 0, 0, 0, 0, 0, 0x08, 0x40});
const std::string k8 = Constant({0, 0, 0, 0, 0, 0, 0x20, 0x40});
const std::string kHalf = Constant({0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
// Built from a count and a character because a literal starting with a zero byte would give an
// empty string.
const std::string kAdd(1, '\x00'), kSub(1, '\x01'), kMul(1, '\x02'), kDiv(1, '\x03');

class FormulaTest : public ::testing::Test {
  protected:
    // Formulas here belong to the calculation field Net (number 4).
    CompiledFormula Compile(std::string_view text, std::size_t capacity = kFormulaCodeCapacity) {
        // With field 4 as owner, formulas may name Price, Age, Taxed and Copied sum, but not Net
        // itself or Later.
        return CompileFormula(text, capacity, Key(4), names);
    }
    std::optional<std::string> Run(std::string_view text) {
        CompiledFormula f = Compile(text);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. After a failed compile the code is empty and evaluates to no
        // value.
        EXPECT_TRUE(f.ok) << text << ": " << f.message;
        return EvaluateFormula(f.code, record, kNumberCapacityForTests);
    }
    static constexpr std::size_t kNumberCapacityForTests = 255;
    FakeNames names;
    FakeRecord record;
};

TEST_F(FormulaTest, CompilesToPostfixCode) {
    // Operands come before their operator, and equal operators group from the left: 8/2/2 is 8 2 /
    // 2 /. A sign is compiled as a zero and a subtraction with the usual rank, so "2*-3" becomes 2
    // 0 * 3 -.
    const struct {
        const char* text;
        std::string code;
    } cases[] = {
        {"Age*2", "\x05\x02\x01\x02" + k2 + kMul},
        {"1+2*3", k1 + k2 + k3 + kMul + kAdd},
        {"(1+2)*3", k1 + k2 + kAdd + k3 + kMul},
        {"8/2/2", k8 + k2 + kDiv + k2 + kDiv},
        {"-5 - .5", k0 + Constant({0, 0, 0, 0, 0, 0, 0x14, 0x40}) + kSub + kHalf + kSub},
        {"2*-3", k2 + k0 + kMul + k3 + kSub},
        {"taxed - Price", "\x05" + Key(3) + "\x05" + Key(1) + kSub},
        {"Copied sum/ 2", "\x05" + Key(8) + k2 + kDiv},
        {"  1.  ", k1},
    };
    for (const auto& c : cases) {
        CompiledFormula f = Compile(c.text);
        ASSERT_TRUE(f.ok) << c.text << ": " << f.message;
        EXPECT_EQ(f.code, c.code) << c.text;
    }
}

TEST_F(FormulaTest, ReportsFailuresWithTheirPosition) {
    const std::string generic(kFormulaFailedMessage);
    const std::string notField = "\" is not a number or calculation field above this one.";
    // The position is the number of characters read when the failure is noticed, including the one
    // at fault: "1.2.3" stops after its second point, at 4. Names may contain blanks and digits,
    // so "Price 2" is looked up as one name, and a blank after a name is read but not quoted,
    // which gives 8 for "Nothing + 1".
    const struct {
        std::string text;
        std::string message;
        std::size_t position;
    } cases[] = {
        {"1.2.3", generic, 4},
        {"(1+2", generic, 4},
        {"1+", generic, 2},
        {"2 3", generic, 3},
        {"", generic, 0},
        {"   ", generic, 3},
        {"*2", generic, 1},
        {"()", generic, 2},
        {"1)", generic, 2},
        {"(1)(2)", generic, 4},
        {"2 Price", generic, 7},
        {".", generic, 1},
        {"1+.+2", generic, 3},
        {"Nothing + 1", "\"Nothing" + notField, 8},
        {"Price 2", "\"Price 2" + notField, 7},
        {"Later*2", "\"Later" + notField, 5},
        {"Net+1", "\"Net" + notField, 3},
        {"Label+1", "\"Label" + notField, 5},
        {"Sum", "\"Sum" + notField, 3},
        // Only the first 25 characters of a name count.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "\"ABCDEFGHIJKLMNOPQRSTUVWXY" + notField, 30},
        // 21 pending operators fit; the 22nd is refused.
        {std::string(22, '(') + "1" + std::string(22, ')'), generic, 22},
        {"1-" + std::string(20, '('), generic, 22},
    };
    for (const auto& c : cases) {
        CompiledFormula f = Compile(c.text);
        EXPECT_FALSE(f.ok) << c.text;
        EXPECT_EQ(f.message, c.message) << c.text;
        EXPECT_EQ(f.position, c.position) << c.text;
        // A failed compile hands out no partial code, so nothing incomplete can be stored or
        // evaluated.
        EXPECT_TRUE(f.code.empty()) << c.text;
    }
}

TEST_F(FormulaTest, NamesCalculationsOnlyAboveTheirOwnField) {
    // The owner key decides alone: with the highest key even "Later" may be named. A calculation
    // may not name itself, while the number field Age is accepted although it comes after owner 1.
    EXPECT_TRUE(CompileFormula("Later*2", kFormulaCodeCapacity, kHighestFieldKey, names).ok);
    EXPECT_FALSE(CompileFormula("Taxed", kFormulaCodeCapacity, Key(3), names).ok);
    EXPECT_TRUE(CompileFormula("Age", kFormulaCodeCapacity, Key(1), names).ok);
}

TEST_F(FormulaTest, RefusesCodeBeyondItsCapacity) {
    // Two constants of nine bytes and one operator byte make exactly 19. With 18 only the operator
    // lacks room, and since it is written at the end of the text the failure is at position 3.
    EXPECT_TRUE(Compile("1+2", 19).ok);
    CompiledFormula f = Compile("1+2", 18);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.message, kFormulaFailedMessage);
    EXPECT_EQ(f.position, 3u);

    std::string many = "1";
    for (int i = 0; i < 25; ++i) many += "+1";  // 26 constants: 259 bytes
    f = Compile(many);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.message, kFormulaFailedMessage);
    // Cutting the last "+1" leaves 225 bytes of constants and 24 operators. Together with the
    // refusal above, this places the default capacity between 249 and 258 bytes.
    EXPECT_TRUE(Compile(many.substr(0, many.size() - 2)).ok);  // 25 constants: 249 bytes
}

TEST_F(FormulaTest, EvaluatesArithmetic) {
    // Division by zero gives "?" as a result, which is not the same as no value. The long nested
    // case has up to 20 operators waiting while compiling and puts 15 values on the stack before
    // the first operator runs, both within the limits.
    const struct {
        std::string text;
        const char* result;
    } cases[] = {
        {"(1+2)*3", "9"},
        {"1+2*3", "7"},
        {"8/2/2", "2"},
        {"10-2-3", "5"},
        {"-5", "-5"},
        {"2*-3", "-3"},
        {"3*4", "12"},
        {"1/3", ".33333333333333"},
        {" 1 + 1 ", "2"},
        {".5+5.", "5.5"},
        {"1/0", "?"},
        {"-1/0", "?"},
        {"0/0", "?"},
        {std::string(21, '(') + "7" + std::string(21, ')'), "7"},
        {"1+2*(3+4*(5+6*(7+8*(9+1*(2+3*(4+5*6))))))", "43775"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.text), c.result) << c.text;
}

TEST_F(FormulaTest, EvaluatesFieldValuesOfTheRecord) {
    // A field without a usable number counts as zero. The result is missing only when the formula
    // names fields and none of them has a number: "Price*0" gives nothing for an empty Price but
    // "0" for 5, and "3*4" needs no field.
    const struct {
        std::map<std::string, std::string> values;
        const char* text;
        std::optional<std::string> result;
    } cases[] = {
        {{}, "Price*0", std::nullopt},
        {{{Key(1), "5"}}, "Price*0", "0"},
        {{{Key(1), ""}}, "Price*0", std::nullopt},
        {{{Key(1), "abc"}}, "Price*0", std::nullopt},
        {{{Key(1), "?"}}, "Price+1", std::nullopt},
        {{{Key(1), "1,234.5"}}, "Price+Age", "1234.5"},
        {{{Key(1), "x"}, {Key(2), " -2 "}}, "Price+Age", "-2"},
        {{{Key(1), "0."}}, "Price+3", "3"},
        {{{Key(2), "12.50"}}, "Age*2", "25"},
        {{{Key(3), ".25"}, {Key(1), "4"}}, "Taxed*Price", "1"},
        {{}, "3*4", "12"},
    };
    for (const auto& c : cases) {
        // Replaces the whole map, so values of the previous case cannot count in this one.
        record.values = c.values;
        EXPECT_EQ(Run(c.text), c.result) << c.text;
    }
}

TEST_F(FormulaTest, ForeignFieldsPushZeroAndCountAsNamed) {
    // Opcode 6 is followed by a length byte, a name and a field key. The literal is split because
    // A, B and C are hex digits and would otherwise be read as part of the escape before them.
    const std::string foreign = std::string(
                                    "\x06\x03"
                                    "ABC") +
                                Key(1);
    // The foreign field counts as named but brings no number, so the sum with 2 has no value. Once
    // Age holds 5, the foreign zero is added to it and the result is "5".
    EXPECT_EQ(EvaluateFormula(foreign + k2 + kAdd, record, 255), std::nullopt);
    record.values[Key(2)] = "5";
    EXPECT_EQ(EvaluateFormula(foreign + "\x05" + Key(2) + kAdd, record, 255), "5");
}

TEST_F(FormulaTest, DamagedCodeGivesNoValue) {
    std::string nineteen, twenty;
    for (int i = 0; i < 19; ++i) nineteen += k1;
    twenty = nineteen + k1;
    std::string sum19 = nineteen;
    // Nineteen values need eighteen additions to leave the single value that valid code must end
    // with. This shows that 19 values fit on the stack.
    for (int i = 0; i < 18; ++i) sum19 += kAdd;
    EXPECT_EQ(EvaluateFormula(sum19, record, 255), "19");

    const std::string damaged[] = {
        "",                  // no value at the end
        k1 + k2,             // two values at the end
        k1 + kAdd,           // an operator with one value
        k1 + "\x07",         // invalid opcode
        k1 + "\xFF",         // invalid opcode
        k1.substr(0, 5),     // cut constant
        "\x05\x05\x01\x02",  // cut field key
        std::string("\x06\x09"
                    "AB"),  // cut foreign name
        twenty + kAdd,      // a 20th value
    };
    for (const auto& code : damaged) {
        // PrintToString escapes the unprintable bytes of the code in the failure text.
        EXPECT_EQ(EvaluateFormula(code, record, 255), std::nullopt) << testing::PrintToString(code);
    }
}

TEST(FormulaMayNameTest, AllowsNumbersAndEarlierCalculations) {
    const std::string big = "\x03\x02\x80\x80";  // field 128 sorts after field 127
    // Types 2, 12 and 15 pass at any position, and type 4 only when its key is strictly lower in
    // byte order. The length byte comes first in that order, so field 128 with length 3 follows
    // field 127 with length 2.
    const struct {
        int type;
        std::string key;
        std::string owner;
        bool allowed;
    } cases[] = {
        {2, Key(9), Key(3), true},
        {12, Key(9), Key(3), true},
        {15, Key(9), Key(3), true},
        {4, Key(2), Key(3), true},
        {4, Key(3), Key(3), false},
        {4, Key(5), Key(3), false},
        {4, Key(127), big, true},
        {4, big, Key(127), false},
        {4, big, std::string(kHighestFieldKey), true},
        {1, Key(1), Key(3), false},
        {3, Key(1), Key(3), false},
        {5, Key(1), Key(3), false},
        {9, Key(1), Key(3), false},
        {14, Key(1), Key(3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormulaMayName(c.type, c.key, c.owner), c.allowed) << "type " << c.type;
    }
}

TEST(RealToTextTest, WritesPlainDecimalText) {
    const double inf = std::numeric_limits<double>::infinity();
    // The value is rounded to 15 significant digits and 14 are kept, so 2/3 ends in 6 and digits
    // beyond the fourteenth become zeros. Magnitudes up to 1e240 and down to 1e-240 are written
    // out in full; beyond them, and for infinities and NaN, the text is "?". The capacity can
    // refuse more than the finished length suggests: 1e6 fails at 20 although it has seven
    // characters.
    const struct {
        double value;
        std::size_t capacity;
        std::string text;
    } cases[] = {
        {0.0, 255, "0"},
        {-0.0, 255, "0"},
        {0.5, 255, ".5"},
        {-2.25, 255, "-2.25"},
        {1.0 / 3, 255, ".33333333333333"},
        {2.0 / 3, 255, ".66666666666666"},  // 14 of the 15 rounded digits
        {100, 255, "100"},
        {123.456, 255, "123.456"},
        {-1e13, 255, "-10000000000000"},
        {12345678901234567.0, 255, "12345678901234000"},
        {1e20, 255, "100000000000000000000"},
        {1e-5, 255, ".00001"},
        {-1.5e-10, 255, "-.00000000015"},
        {1e240, 255, "1" + std::string(240, '0')},
        {-1e240, 255, "-1" + std::string(240, '0')},
        {1e-240, 255, "." + std::string(239, '0') + "1"},
        {1e241, 255, "?"},
        {1e-241, 255, "?"},
        {5e-324, 255, "?"},
        {inf, 255, "?"},
        {-inf, 255, "?"},
        {std::nan(""), 255, "?"},
        {1e5, 20, "100000"},
        {1e6, 20, "?"},
        {-1.0 / 3, 15, "?"},
        {-1.2345678901234, 15, "?"},  // 16 characters
        {1.2345678901234, 15, "1.2345678901234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RealToText(c.value, c.capacity), c.text) << c.value << " capacity " << c.capacity;
    }
}

}  // namespace
}  // namespace vellumar
