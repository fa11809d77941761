// Formulas of calculation fields (NUM): the formula language, its one-pass
// compilation into the stored postfix code, the evaluation of that code for
// one record, and the conversion of the result to decimal text.
//
// Stored code is a sequence of instructions, each an opcode byte and its
// operand: 0 to 3 add, subtract, multiply and divide the two top values; 4 is
// followed by an IEEE double, least significant byte first, to push; 5 is
// followed by a field key string (its length byte, then the key's component)
// whose value in the record is pushed; 6 is followed by a text with its length
// byte and a field key string, and pushes 0. Other opcodes are invalid.
//
// Field names and values are reached through the two small interfaces below,
// so this module needs neither the field catalogue nor the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumar {

// Capacity of stored formula code, and the longest formula text.
inline constexpr std::size_t kFormulaCodeCapacity = 255;
inline constexpr std::size_t kFormulaTextCapacity = 80;

// The owner to give when a formula belongs to a field not yet created: it
// sorts after every field key string.
inline constexpr std::string_view kHighestFieldKey = "\xFF";

// Opcodes of the stored code.
enum FormulaOp : std::uint8_t {
    kOpAdd = 0,
    kOpSubtract = 1,
    kOpMultiply = 2,
    kOpDivide = 3,
    kOpConstant = 4,
    kOpField = 5,
    kOpForeignField = 6,
};

// The names a formula may use, as the field catalogue knows them.
class FormulaNames {
  public:
    virtual ~FormulaNames() = default;
    // The key string of the first field, in field order, whose name matches
    // `name` and that a formula of field `owner` may name; nothing otherwise.
    virtual std::optional<std::string> FindFieldByName(std::string_view name,
                                                       std::string_view owner) const = 0;
};

// One record's field values, as the store holds them.
class FormulaRecord {
  public:
    virtual ~FormulaRecord() = default;
    // The value stored under the field key string in this record (at most
    // `capacity` bytes), or nothing when the record has no value for it.
    virtual std::optional<std::string> FieldValue(std::string_view fieldKey,
                                                  std::size_t capacity) const = 0;
};

// True when a field of type `fieldType` and key string `fieldKey` may be
// named in the formula of field `owner`: Number (2), copied Number (12) and
// copied Summary (15) always; Calculation (4) only when created before the
// owner (its key string is smaller, compared as unsigned bytes).
bool FormulaMayName(int fieldType, std::string_view fieldKey, std::string_view owner);

// Message of a formula that failed without a more specific reason.
inline constexpr std::string_view kFormulaFailedMessage =
    "This formula cannot be evaluated.  Try another or press Esc to cancel.";

struct CompiledFormula {
    bool ok = false;
    std::string code;          // the stored code when ok
    std::string message;       // why it failed when not ok
    std::size_t position = 0;  // characters read when compiling stopped
};

// Compiles formula text into stored code of at most `capacity` bytes. On
// failure gives the message and the number of characters the token reader had
// consumed (the column under which the failure is shown); code that would not
// fit the capacity and formulas nesting more than 21 pending operators fail
// with kFormulaFailedMessage.
CompiledFormula CompileFormula(std::string_view text, std::size_t capacity, std::string_view owner,
                               const FormulaNames& names);

// Evaluates stored code against one record. Gives the result as decimal text
// of at most `capacity` characters (RealToText; "?" for a value that cannot be
// written, such as an infinity from a division by zero). Gives nothing when
// the code is damaged (invalid opcode, cut operand, more than 19 values, other
// than one value at the end) or when it names fields and none of them had a
// number in the record.
std::optional<std::string> EvaluateFormula(std::string_view code, const FormulaRecord& record,
                                           std::size_t capacity);

// Plain decimal text of a value with at most 14 significant digits and no
// exponent: 0 is "0", 0.5 is ".5", -2.25 is "-2.25". Gives "?" for infinities,
// NaN, and values whose decimal exponent exceeds capacity - 15 in size.
std::string RealToText(double value, std::size_t capacity);

}  // namespace vellumar
