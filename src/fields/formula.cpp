// Formulas: token reader, operator-precedence compiler, evaluator, RealToText.
#include "fields/formula.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fields/number_format.h"

namespace vellumar {

namespace {

// Operator codes on the pending stack: 0 to 3 the arithmetic opcodes, then
// '(' , ')', the bottom marker and the end of the formula.
enum Pending : std::uint8_t {
    kOpen = 4,
    kClose = 5,
    kBottom = 6,
    kEnd = 7,
};

// Priorities indexed by Pending code. An incoming operator first emits every stacked one of equal
// or higher priority, so codes 2 and 3 bind tighter than 0 and 1, and equal ones group from the
// left: 8-3-2 is (8-3)-2. '(' comes in at 6 and displaces nothing. ')' and the end come in below
// all operators and flush them.
constexpr std::array<int, 8> kIncoming = {4, 4, 5, 5, 6, 3, -1, 2};
// Once stacked, '(' at 1 and the bottom marker at 0 rank below every priority passed to Push, so
// its loop stops there and never empties the stack.
constexpr std::array<int, 7> kStacked = {4, 4, 5, 5, 1, -1, 0};

// Bottom marker plus at most 21 pending operators.
constexpr std::size_t kPendingCapacity = 22;
constexpr std::size_t kEvalStackCapacity = 19;
// Only the first 25 characters of a typed name are looked up and quoted in the message; the reader
// still moves past the rest.
constexpr std::size_t kNameSignificant = 25;
constexpr std::size_t kMaxFieldKeySize = 10;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Blanks and digits do not end a name, so "Price 2" is one name, while "Price-2" is a subtraction.
bool EndsName(char c) {
    return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '/';
}

// Converts decimal text (optional '-', digits with at most one point, at
// least one digit) to a double.
std::optional<double> ParseDecimal(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    if (!text.empty() && text.front() == '-') {
        s += '-';
        text.remove_prefix(1);
    }
    // The zero goes after the sign: "-.5" becomes "-0.5". It also turns empty text into 0, so
    // callers check for that first.
    s += '0';  // so that ".5" and "5." read as usual
    s.append(text);
    if (s.back() == '.') s += '0';
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops quietly at the first character it cannot use, so the end check is what
    // rejects text such as "1.2.3".
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Both length bytes must agree with the size, as in 02 01 02: 2 bytes follow the first, 1 follows
// the second. The evaluator steps over a key by its first byte, so a wrong length would put it out
// of step with the opcodes.
bool WellFormedFieldKey(std::string_view key) {
    return key.size() >= 3 && key.size() <= kMaxFieldKeySize &&
           static_cast<unsigned char>(key[0]) == key.size() - 1 &&
           static_cast<unsigned char>(key[1]) == key.size() - 2;
}

// Turns infix text into postfix code in one pass: operands are emitted as they are read, operators
// wait on pending_ until a weaker one, ')' or the end arrives. "2+3*4" gives 2 3 4 * +. Text,
// owner and names are held by reference and must outlive the object, which serves for one Run.
class Compiler {
  public:
    Compiler(std::string_view text, std::size_t capacity, std::string_view owner,
             const FormulaNames& names)
        : text_(text), capacity_(capacity), owner_(owner), names_(names) {
        pending_.push_back(kBottom);
    }

    CompiledFormula Run() {
        CompiledFormula result;
        if (Compile()) {
            result.ok = true;
            result.code = std::move(code_);
        } else {
            result.message = message_.empty() ? std::string(kFormulaFailedMessage) : message_;
            // The place where reading stopped, usually just past the offending token, not its
            // start.
            result.position = pos_;
        }
        return result;
    }

  private:
    bool Compile() {
        for (;;) {
            while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
            if (pos_ == text_.size()) {
                // Flushes the waiting operators. operandLast_ is false for an empty formula or one
                // ending in an operator, and a '(' still on top was never closed.
                if (!Push(kEnd) || !operandLast_) return false;
                return pending_.back() != kOpen;
            }
            const char c = text_[pos_];
            if (IsDigit(c) || c == '.') {
                if (!Number()) return false;
            } else if (c == '(') {
                ++pos_;
                if (operandLast_ || !Push(kOpen)) return false;
            } else if (c == ')') {
                ++pos_;
                if (!operandLast_ || !Push(kClose)) return false;
                // Push stops at the nearest '(' or at the bottom marker; the latter means this ')'
                // has no partner. The pair itself leaves no code.
                if (pending_.back() != kOpen) return false;
                pending_.pop_back();
                operandLast_ = true;
            } else if (c == '*' || c == '+' || c == '-' || c == '/') {
                ++pos_;
                const std::uint8_t op = c == '+'   ? kOpAdd
                                        : c == '-' ? kOpSubtract
                                        : c == '*' ? kOpMultiply
                                                   : kOpDivide;
                if (!operandLast_) {
                    // A minus with no operand before it subtracts from zero.
                    if (op != kOpSubtract || !EmitConstant(0.0)) return false;
                }
                if (!Push(op)) return false;
                operandLast_ = false;
            } else {
                if (!Name()) return false;
            }
        }
    }

    bool Number() {
        const std::size_t start = pos_;
        bool point = false;
        bool digit = false;
        while (pos_ < text_.size() && (IsDigit(text_[pos_]) || text_[pos_] == '.')) {
            if (text_[pos_] == '.') {
                if (point) {
                    ++pos_;
                    return false;
                }
                point = true;
            } else {
                digit = true;
            }
            ++pos_;
        }
        // Tested only after the whole number is read, so that the error position lies behind it. A
        // lone "." has no digit and fails here.
        if (operandLast_ || !digit) return false;
        std::optional<double> value = ParseDecimal(text_.substr(start, pos_ - start));
        if (!value || !EmitConstant(*value)) return false;
        operandLast_ = true;
        return true;
    }

    bool Name() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !EndsName(text_[pos_])) ++pos_;
        std::string_view name = text_.substr(start, std::min(pos_ - start, kNameSignificant));
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // Two operands in a row, as in "5 Age", fail with the general message, before any lookup.
        if (operandLast_) return false;
        std::optional<std::string> key = names_.FindFieldByName(name, owner_);
        if (!key) {
            message_ = "\"";
            message_.append(name);
            message_ += "\" is not a number or calculation field above this one.";
            return false;
        }
        // Room is needed for the opcode as well as the key, which is copied with its length byte.
        if (!WellFormedFieldKey(*key) || !Emit(1 + key->size())) return false;
        code_ += static_cast<char>(kOpField);
        code_ += *key;
        operandLast_ = true;
        return true;
    }

    // Pops and emits every pending operator that binds at least as tightly as
    // the incoming one, then stacks it (operators and '(' only).
    bool Push(std::uint8_t op) {
        // Order matters: stronger operators must be emitted before the new one is stacked. For
        // "2*3+4" the '+' comes in at 4, below the 5 of '*', so '*' is emitted first.
        const int priority = kIncoming[op];
        while (kStacked[pending_.back()] >= priority) {
            if (!Emit(1)) return false;
            code_ += static_cast<char>(pending_.back());
            pending_.pop_back();
        }
        if (op <= kOpen) {
            if (pending_.size() == kPendingCapacity) return false;
            pending_.push_back(op);
        }
        return true;
    }

    bool EmitConstant(double value) {
        if (!Emit(9)) return false;
        code_ += static_cast<char>(kOpConstant);
        // Eight bytes, low byte first whatever the machine's byte order; EvaluateFormula rebuilds
        // them the same way.
        std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            code_ += static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
        return true;
    }

    // True when `n` more bytes fit in the code.
    bool Emit(std::size_t n) const { return code_.size() + n <= capacity_; }

    std::string_view text_;
    std::size_t capacity_;
    std::string_view owner_;
    const FormulaNames& names_;
    std::size_t pos_ = 0;
    bool operandLast_ = false;
    std::vector<std::uint8_t> pending_;
    std::string code_;
    std::string message_;
};

}  // namespace

bool FormulaMayName(int fieldType, std::string_view fieldKey, std::string_view owner) {
    switch (fieldType) {
        case 2:
        case 12:
        case 15:
            return true;
        case 4:
            // Strictly smaller, so a calculation can name neither itself nor a later one: 02 01 02
            // may be named by owner 02 01 05, not the reverse.
            return fieldKey < owner;
        default:
            return false;
    }
}

CompiledFormula CompileFormula(std::string_view text, std::size_t capacity, std::string_view owner,
                               const FormulaNames& names) {
    return Compiler(text, capacity, owner, names).Run();
}

// Runs the postfix code on a small stack of doubles. Malformed code gives nothing, as do fields
// that are all without a value; a result that cannot be written gives "?".
std::optional<std::string> EvaluateFormula(std::string_view code, const FormulaRecord& record,
                                           std::size_t capacity) {
    std::array<double, kEvalStackCapacity> stack{};
    std::size_t depth = 0;
    bool namesField = false;
    bool fieldHadValue = false;
    auto push = [&](double v) {
        if (depth == stack.size()) return false;
        stack[depth++] = v;
        return true;
    };
    // Length of a length-prefixed operand at `at`, or 0 when it is cut off.
    auto operand = [&](std::size_t at) -> std::size_t {
        // The count includes the length byte, so a real operand is at least 1 and 0 is free to
        // mean cut off. 02 01 02 counts 3.
        if (at >= code.size()) return 0;
        const std::size_t n = 1 + static_cast<unsigned char>(code[at]);
        return at + n <= code.size() ? n : 0;
    };

    std::size_t i = 0;
    while (i < code.size()) {
        const auto op = static_cast<unsigned char>(code[i]);
        if (op <= kOpDivide) {
            if (depth < 2) return std::nullopt;
            // The right operand was pushed last, so it comes off first; the result replaces the
            // left one in place.
            const double b = stack[--depth];
            double& a = stack[depth - 1];
            switch (op) {
                case kOpAdd:
                    a = a + b;
                    break;
                case kOpSubtract:
                    a = a - b;
                    break;
                case kOpMultiply:
                    a = a * b;
                    break;
                default:
                    // Division by zero is not stopped here: it yields infinity or NaN, which
                    // RealToText writes as "?".
                    a = a / b;
                    break;
            }
            i += 1;
        } else if (op == kOpConstant) {
            if (code.size() - i < 9) return std::nullopt;
            std::uint64_t bits = 0;
            for (int k = 8; k >= 1; --k) bits = bits << 8 | static_cast<unsigned char>(code[i + k]);
            if (!push(std::bit_cast<double>(bits))) return std::nullopt;
            i += 9;
        } else if (op == kOpField) {
            const std::size_t n = operand(i + 1);
            if (n == 0) return std::nullopt;
            namesField = true;
            // A missing, empty or unreadable field counts as 0 but does not set fieldHadValue.
            double value = 0;
            if (std::optional<std::string> text =
                    record.FieldValue(code.substr(i + 1, n), capacity)) {
                NormalizeNumber(*text, text->size());
                if (!text->empty()) {
                    if (std::optional<double> v = ParseDecimal(*text)) {
                        value = *v;
                        fieldHadValue = true;
                    }
                }
            }
            if (!push(value)) return std::nullopt;
            i += 1 + n;
        } else if (op == kOpForeignField) {
            const std::size_t s = operand(i + 1);
            const std::size_t n = s == 0 ? 0 : operand(i + 1 + s);
            if (n == 0) return std::nullopt;
            namesField = true;
            if (!push(0.0)) return std::nullopt;
            i += 1 + s + n;
        } else {
            return std::nullopt;
        }
    }
    if (depth != 1) return std::nullopt;
    // With Age empty and Height 10, Age+Height gives 10; with both empty it gives nothing rather
    // than 0. A formula of constants alone is unaffected.
    if (namesField && !fieldHadValue) return std::nullopt;
    return RealToText(stack[0], capacity);
}

std::string RealToText(double value, std::size_t capacity) {
    const std::string unwritable = "?";
    // Scientific form with 15 significant digits: "d.dddddddddddddde[+-]x".
    char buf[40];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific, 14);
    if (ec != std::errc()) return unwritable;
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = sci.find('e');
    if (e != 16 || sci[1] != '.') return unwritable;  // infinity or NaN
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // The cast keeps a capacity below 15 from wrapping round; it goes negative and everything is
    // refused. A capacity of 20 allows exponents from -5 to 5.
    if (std::abs(exponent) > static_cast<long>(capacity) - 15) return unwritable;

    std::string digits;
    digits += sci[0];
    // The 15th digit is rounded by to_chars and then dropped, so 2/3 is written with fourteen
    // sixes and no final 7.
    digits.append(sci.substr(2, 13));  // the first 14 significant digits
    std::string out = value < 0 ? "-" : "";
    // All 14 digits are whole here, and the zeros restore the size: exponent 15 appends two.
    // Trailing zeros must stay, as they carry the value.
    if (exponent >= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - 13), '0');
    } else {
        if (exponent >= 0) {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            // For 123.45 the exponent is 2, so three digits go before the point and the rest after
            // it, with trailing zeros stripped below.
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        } else {
            // No zero is written before the point: 0.05 has exponent -2, so one zero follows the
            // point and the result is ".05".
            out += '.';
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        while (out.back() == '0') out.pop_back();
        // The point stops the zero stripping, so whole digits survive: zero goes from
        // "0.0000000000000" to "0." and then "0".
        if (out.back() == '.') out.pop_back();
    }
    if (out.size() > capacity) return unwritable;
    return out;
}

}  // namespace vellumar
