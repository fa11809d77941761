// Compiles and evaluates arbitrary formula text against a small set of
// fields, runs the input as damaged stored code, and fits it as a number.
// Checks the promises callers build on: compiled code fits its capacity, a
// compiled formula evaluates whenever its fields have values, and every
// formatted number has exactly the placement's width.
#include "fields/formula.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fields/number_format.h"

namespace {

using vellumar::FormulaMayName;

// Field keys and the owner key all come from here, so FormulaMayName compares keys of one form; n
// has to fit in a single byte.
std::string Key(int n) {
    return std::string{'\x02', '\x01', static_cast<char>(n)};
}

struct Field {
    const char* name;
    int type;
    int number;
};
// Number 5 is missing because the fuzz entry point uses it as the formula's owner, which leaves
// fields numbered both below and above the owner.
constexpr Field kFields[] = {{"A", 2, 1},    {"Price", 2, 2}, {"Calc", 4, 3},
                             {"Text", 1, 4}, {"Later", 4, 6}, {"Copy", 15, 7}};

class Names : public vellumar::FormulaNames {
  public:
    std::optional<std::string> FindFieldByName(std::string_view name,
                                               std::string_view owner) const override {
        for (const auto& f : kFields) {
            // A matching name is not enough: a field the owner may not name is reported as not
            // found, just like an unknown name.
            if (name == f.name && FormulaMayName(f.type, Key(f.number), owner)) {
                return Key(f.number);
            }
        }
        return std::nullopt;
    }
};

// Every field has the value given; an empty one means no value at all.
class Record : public vellumar::FormulaRecord {
  public:
    explicit Record(std::string value) : value_(std::move(value)) {}
    std::optional<std::string> FieldValue(std::string_view, std::size_t) const override {
        if (value_.empty()) return std::nullopt;
        return value_;
    }

  private:
    std::string value_;
};

// Aborts directly instead of using assert, so the checks still work when NDEBUG is defined.
void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Names names;
    const Record full("12.5");
    const Record empty("");
    // Cut to the same 255 bytes that the evaluations below allow for a result; empty input makes
    // this a second record without values.
    const Record odd(input.substr(0, 255));

    const std::string owner = Key(5);
    vellumar::CompiledFormula f =
        vellumar::CompileFormula(input, vellumar::kFormulaCodeCapacity, owner, names);
    if (f.ok) {
        Require(f.code.size() <= vellumar::kFormulaCodeCapacity);
        std::optional<std::string> value = vellumar::EvaluateFormula(f.code, full, 255);
        Require(value.has_value() && !value->empty() && value->size() <= 255);
        // The results of these two runs are ignored, since a value is required only when the
        // fields hold the plain number 12.5.
        vellumar::EvaluateFormula(f.code, empty, 255);
        vellumar::EvaluateFormula(f.code, odd, 255);
    } else {
        // The position may equal the input's length, for an error found at the very end.
        Require(f.code.empty() && f.position <= input.size() && !f.message.empty());
    }
    vellumar::EvaluateFormula(input, full, 255);

    if (size >= 8) {
        double d;
        // Copied bytewise because data may be unaligned; any bit pattern can arrive, including NaN
        // and infinity.
        std::memcpy(&d, data, sizeof d);
        // Gives 16 to 255; a first byte of 250 gives 16 + 10 = 26.
        const std::size_t capacity = 16 + data[0] % 240;
        const std::string text = vellumar::RealToText(d, capacity);
        Require(!text.empty() && text.size() <= capacity);
        // Any text but "?" must already be in normal form, so normalizing has to succeed and
        // change nothing.
        if (text != "?") {
            std::string normal = text;
            Require(vellumar::NormalizeNumber(normal, 255) && normal == text);
        }
    }

    if (size >= 2 && size <= 255) {
        // The first byte serves twice: 0x85 (133) gives width 13 and also sets the flag taken from
        // its top bit.
        const int width = data[0] % 40;
        // Ranges from -1 to 18; a negative count selects the checks for unformatted text below.
        const int digits = static_cast<int>(data[1] % 20) - 1;
        std::string text = input.substr(2);
        const std::string before = text;
        Require(vellumar::FormatNumber(text, 255, width, digits, (data[0] & 0x80) != 0));
        if (digits >= 0) {
            std::string digitsOnly = before;
            vellumar::NormalizeNumber(digitsOnly, 255);
            // "?" must fill the width too, whatever normalizing makes of it; other text that
            // normalizes to nothing must come out empty.
            if (!digitsOnly.empty() || before == "?") {
                Require(text.size() == static_cast<std::size_t>(width));
            } else {
                Require(text.empty());
            }
        } else if (before.size() <= static_cast<std::size_t>(width)) {
            Require(text == before);
        } else {
            Require(text.size() <= static_cast<std::size_t>(width));
        }
    }
    return 0;
}
