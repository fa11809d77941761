/*
 * Turns record values into the bytes of four exchange formats: comma-separated text, dBASE II, DIF
 * and Tollander. MakeFormatWriter gives the writer for a type; the caller then needs Header once,
 * Record for each record and Trailer last, and the bytes collect in `out`. Text columns have the
 * characters that would end a value replaced, except in dBASE II, where fixed widths separate the
 * values. Numeric columns are fitted to the column by FormatNumber and then stripped of blanks and
 * commas, with a short cut for numbers that are already in the right form.
 */
#include "interchange/export_formats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fields/number_format.h"

namespace vellumar {

namespace {

constexpr std::string_view LineEnd = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Joined(const ExportValue& value) {
    std::string all;
    for (std::string_view piece : value) all += piece;
    return all;
}

// The value as one text: its only piece as it is, more pieces joined in
// `scratch`.
std::string_view Whole(const ExportValue& value, std::string& scratch) {
    if (value.empty()) return {};
    if (value.size() == 1) return value.front();
    // The view points into `scratch` and holds only until that string changes again.
    scratch = Joined(value);
    return scratch;
}

std::string Replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// The value formatted to the column into `text`; empty when it does not fit.
void FormatInto(std::string& text, const ExportColumn& column, std::string_view value) {
    // Cut first, because FormatNumber expects a text within its capacity.
    text.assign(value.substr(0, kNumberCapacity));
    // On failure FormatNumber leaves the unformatted text in place, so it is cleared here. Cutting
    // is allowed: in a column without formatting, a number that is too long loses fraction digits
    // as long as its whole part fits.
    if (!FormatNumber(text, kNumberCapacity, column.width, column.digits, true)) text.clear();
}

std::string Formatted(const ExportColumn& column, std::string_view value) {
    std::string text;
    FormatInto(text, column, value);
    return text;
}

// Most stored numbers are already in the form formatting gives them: a
// plain decimal without leading zeros, no more decimals than the column
// has, that fits its width once padded with zeros to those decimals. One of
// those is copied to `to` and padded, and the end returned; nullptr for any
// other (what was written at `to` then means nothing). `to` has room for
// kNumberCapacity bytes.
inline char* WritePlainNumber(char* to, const ExportColumn& column, std::string_view value) {
    // Columns without formatting take the slower path, where the text may hold anything.
    if (column.digits < 0 || value.empty() || value.size() > kNumberCapacity) return nullptr;
    const char* from = value.data();
    const char* const end = from + value.size();
    char* w = to;
    if (*from == '-') *w++ = *from++;
    // Refuses a lone minus, and numbers starting with 0 or a point, which need normalizing.
    if (from == end || *from < '1' || *from > '9') return nullptr;
    while (from != end && IsDigit(*from)) *w++ = *from++;
    std::size_t fraction = 0;
    if (from != end) {
        if (*from != '.') return nullptr;
        *w++ = *from++;
        const char* const first = from;
        while (from != end && IsDigit(*from)) *w++ = *from++;
        fraction = static_cast<std::size_t>(from - first);
        // A trailing point, a second point or any other character is left to the slower path.
        if (from != end || fraction == 0) return nullptr;
    }
    const auto digits = static_cast<std::size_t>(column.digits);
    // More decimals than the column has need rounding.
    if (fraction > digits) return nullptr;
    // Characters to add: the missing zeros, and a point when there is none. With two digits "12"
    // needs 3 (".00") and "12.5" needs 1; with no digits nothing is added.
    const std::size_t pad = digits == 0 ? 0 : digits - fraction + (fraction == 0 ? 1 : 0);
    // A number too wide is left to FormatNumber, which cuts it: "12.00" in width 4 becomes "12.0".
    if (value.size() + pad > static_cast<std::size_t>(std::max(column.width, 0))) return nullptr;
    if (pad && fraction == 0) *w++ = '.';
    return std::fill_n(w, digits - fraction, '0');
}

// Writes what ExportNumber gives for a number that is not plain at `to`
// (room for kNumberCapacity bytes), `scratch` holding the formatted text;
// returns the end.
[[gnu::noinline]] char* WriteFormattedNumber(char* to, std::string& scratch,
                                             const ExportColumn& column, std::string_view value,
                                             bool tollander) {
    FormatInto(scratch, column, value);
    // Drops the blanks, commas and question marks FormatNumber puts in; a number that did not fit
    // is all question marks and so ends up empty. "1234.567" in width 10 with two digits is
    // formatted as "  1,234.57" and written as "1234.57". For Tollander every point and minus is
    // kept; otherwise only the first point, and a minus only at the very start.
    bool point = false;
    bool digit = false;
    char* const start = to;
    for (char c : scratch) {
        if (IsDigit(c)) {
            *to++ = c;
            digit = true;
        } else if (c == '.' && (tollander || !point)) {
            *to++ = c;
            point = true;
        } else if (c == '-' && (tollander || (!digit && to == start))) {
            *to++ = c;
        }
    }
    return to;
}

// Writes what ExportNumber gives at `to` (room for kNumberCapacity bytes),
// `scratch` holding the formatted text; returns the end.
inline char* WriteExportNumber(char* to, std::string& scratch, const ExportColumn& column,
                               std::string_view value, bool tollander) {
    // After nullptr the slower path starts again at `to` and overwrites what the attempt left
    // there.
    if (char* const end = WritePlainNumber(to, column, value)) return end;
    return WriteFormattedNumber(to, scratch, column, value, tollander);
}

// Appends what ExportNumber gives, `scratch` holding the formatted text.
void AppendExportNumber(std::string& out, std::string& scratch, const ExportColumn& column,
                        std::string_view value, bool tollander) {
    const std::size_t at = out.size();
    // Makes room for the longest number, then cuts the string back to the end actually reached.
    out.resize(at + kNumberCapacity);
    // The address is taken after the resize, which may have moved the string.
    char* const end = WriteExportNumber(out.data() + at, scratch, column, value, tollander);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Copies `text` to `to` with every `from` written as `into`, eight or four
// bytes at a time where it can; returns the end.
char* CopyReplacing(char* to, std::string_view text, char from, char into) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
    // `from` repeated in all eight bytes.
    const std::uint64_t find = ones * static_cast<unsigned char>(from);
    // The bits in which the two characters differ, so that xor turns one into the other: for '"'
    // (0x22) and '\'' (0x27) it is 0x05.
    const std::uint64_t flip = static_cast<unsigned char>(from ^ into);
    // The word with each `from` byte turned into `into`: the high bit of
    // `hit` is set in exactly the bytes equal to `from`.
    auto replaced = [&](std::uint64_t word) {
        // A byte of x is zero exactly where the text has `from`.
        const std::uint64_t x = word ^ find;
        // Adding 0x7F to the low seven bits sets a byte's high bit unless those bits are all zero,
        // and cannot carry into the next byte, as the sum is at most 0xFE. With x itself or-ed in
        // for bytes of 0x80 and up, the complement leaves 0x80 in zero bytes and 0 in the others.
        const std::uint64_t hit = ~(((x & low7) + low7) | x | low7);
        // The shift makes each 0x80 a 1, and the product puts `flip` in just those bytes.
        return word ^ ((hit >> 7) * flip);
    };
    const char* p = text.data();
    std::size_t n = text.size();
    if (n >= 8) {
        // Taken before the loop moves `to`.
        char* const end = to + n;
        std::uint64_t word;
        for (; n >= 8; n -= 8, p += 8, to += 8) {
            std::memcpy(&word, p, 8);
            word = replaced(word);
            std::memcpy(to, &word, 8);
        }
        // The last bytes as a word ending with the text, over bytes done.
        if (n) {
            // Reads from the source again, so bytes already done get the same result twice. With
            // 11 bytes the loop copies 0 to 7 and this word covers 3 to 10; starting with at least
            // eight bytes keeps it inside the text.
            std::memcpy(&word, p + n - 8, 8);
            word = replaced(word);
            std::memcpy(end - 8, &word, 8);
        }
        return end;
    }
    if (n >= 4) {
        // Two words of four that meet or overlap.
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        // The upper half of the widened word is not text; the cast drops whatever the replacement
        // made of it.
        a = static_cast<std::uint32_t>(replaced(a));
        b = static_cast<std::uint32_t>(replaced(b));
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
        return to + n;
    }
    for (; n; --n) {
        const char c = *p++;
        *to++ = c == from ? into : c;
    }
    return to;
}

// Appends the text with every `from` written as `into`.
void AppendReplaced(std::string& out, std::string_view text, char from, char into) {
    const std::size_t at = out.size();
    // One character replaces one character, so the size is known beforehand.
    out.resize(at + text.size());
    CopyReplacing(out.data() + at, text, from, into);
}

// Writes one line per record, values separated by commas: text in double quotes, numbers bare. A
// double quote inside a text becomes a single one so that it cannot end the value early. `line_`
// is kept from record to record, so its room is reused.
class AsciiWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>&, std::uint32_t, const Date&) override {}
    // The record is made in `line_`, grown only when a value needs more room
    // than is left, so that `out` takes just its bytes.
    void Record(const std::vector<ExportColumn>& columns,
                std::span<const ExportValue> values) override {
        char* to = line_.get();
        // Moves along with the columns, so `values` must have an entry for each column.
        const ExportValue* value = values.data();
        for (const ExportColumn& column : columns) {
            const bool first = value == values.data();
            const ExportValue pieces = *value++;
            if (column.Numeric()) {
                // Reserves the comma and the longest number, however short the number turns out.
                to = Room(to, 1 + kNumberCapacity);
                if (!first) *to++ = ',';
                // A number that comes out empty leaves nothing between its commas.
                to = WriteExportNumber(to, formatted_, column, Whole(pieces, joined_), false);
                continue;
            }
            if (pieces.size() == 1) {  // most values: no sum of sizes to make
                // Three bytes for the comma and the two quotes.
                to = Room(to, 3 + pieces[0].size());
                if (!first) *to++ = ',';
                *to++ = '"';
                to = CopyReplacing(to, pieces[0], '"', '\'');
                *to++ = '"';
                continue;
            }
            std::size_t size = 3;
            for (std::string_view piece : pieces) size += piece.size();
            to = Room(to, size);
            if (!first) *to++ = ',';
            *to++ = '"';
            for (std::string_view piece : pieces) to = CopyReplacing(to, piece, '"', '\'');
            *to++ = '"';
        }
        to = Room(to, LineEnd.size());
        to = std::copy(LineEnd.begin(), LineEnd.end(), to);
        out.append(line_.get(), static_cast<std::size_t>(to - line_.get()));
    }
    void Trailer() override {}

  private:
    // Where to write `size` more bytes, `to` being the end of the record so
    // far in line_.
    char* Room(char* to, std::size_t size) {
        // Before the first record both pointers are null, so the room is 0 and the first request
        // goes to Grow.
        return static_cast<std::size_t>(end_ - to) < size ? Grow(to, size) : to;
    }
    [[gnu::noinline]] char* Grow(char* to, std::size_t size) {
        // Worked out while `to` still points into the old buffer. After the move old pointers are
        // invalid, so callers must go on with the returned one.
        const auto used = static_cast<std::size_t>(to - line_.get());
        // At least doubles the room, so a long record does not cause a copy for each value.
        const auto capacity = std::max(used + size, 2 * static_cast<std::size_t>(end_ - line_.get()));
        std::unique_ptr<char[]> line(new char[capacity]);
        // Skipped on the first call, when there is no old buffer to copy from.
        if (used) std::memcpy(line.get(), line_.get(), used);
        line_ = std::move(line);
        end_ = line_.get() + capacity;
        return line_.get() + used;
    }

    std::string joined_, formatted_;  // scratch for numbers
    std::unique_ptr<char[]> line_;    // the record being written
    char* end_ = nullptr;             // the end of line_'s room
};

// Writes fixed-width records without separators. Header and Record use the same limit on columns,
// so columns past DBaseMaxColumns appear in neither.
class DBaseWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>& columns, std::uint32_t setCount,
                const Date& today) override {
        const std::size_t n = std::min(columns.size(), DBaseMaxColumns);
        // Starts at 1 for the blank that Record puts before the values: widths 10 and 5 give a
        // length of 16.
        std::size_t length = 1;
        for (std::size_t i = 0; i < n; ++i) length += static_cast<std::size_t>(columns[i].width);
        out += '\x02';
        out += DBaseCount(setCount);
        out += static_cast<char>(today.month);
        out += static_cast<char>(today.day);
        out += static_cast<char>(std::min(today.year - 1900, 255));
        // Low byte first, as in DBaseCount.
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>((length >> 8) & 0xFF);
        for (std::size_t i = 0; i < n; ++i) {
            const ExportColumn& c = columns[i];
            // One descriptor takes 16 bytes: 11 for the name, then type, width, two zeros and
            // decimals.
            out += DBaseFieldName(c.name);
            out += c.Numeric() ? 'N' : 'C';
            out += static_cast<char>(c.width);
            out += std::string(2, '\0');
            out += static_cast<char>(c.Numeric() ? c.digits : 0);
        }
        out += '\x0D';
        // Fills the unused descriptors, so the header has the same size for any number of columns.
        out += std::string((DBaseMaxColumns - n) * 16, '\0');
    }
    void Record(const std::vector<ExportColumn>& columns,
                std::span<const ExportValue> values) override {
        // The first byte of a dBASE record tells whether it is deleted; a blank marks it as
        // present.
        out += ' ';
        const std::size_t n = std::min(columns.size(), DBaseMaxColumns);
        for (std::size_t i = 0; i < n; ++i) {
            const ExportColumn& c = columns[i];
            const auto width = static_cast<std::size_t>(c.width);
            if (c.Numeric()) {
                out += DBaseNumber(c, Joined(values[i]));
                continue;
            }
            std::string text;
            for (std::string_view piece : values[i]) {
                // Stops once the width is reached, which also keeps the subtraction below from
                // wrapping.
                if (text.size() >= width) break;
                text += piece.substr(0, width - text.size());
            }
            // Short text is filled with blanks, as every record must have the length given in the
            // header.
            text.resize(width, ' ');
            out += text;
        }
    }
    void Trailer() override { out += '\x1A'; }
};

// Each value takes two lines: a type with a number, then a word or a quoted string. Columns are
// the vectors and records the tuples.
class DifWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>& columns, std::uint32_t setCount,
                const Date&) override {
        item("TABLE", "0,1");
        item("VECTORS", "0," + std::to_string(columns.size()));
        item("TUPLES", "0," + std::to_string(std::min(setCount, DBaseMaxRecords)));
        item("DATA", "0,0");
    }
    void Record(const std::vector<ExportColumn>& columns,
                std::span<const ExportValue> values) override {
        line("-1,0");
        line("BOT");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].Numeric()) {
                const std::string number = ExportNumber(columns[i], Joined(values[i]), false);
                if (!number.empty()) {
                    // Type 0 carries the number on the same line, as in "0,12.50", and V marks it
                    // as valid.
                    line("0," + number);
                    line("V");
                    continue;
                }
                // An empty number is an empty string, not the number 0.
                line("1,0");
                line("\"\"");
                continue;
            }
            // Type 1 announces a string, which follows on its own line.
            line("1,0");
            out += '"';
            for (std::string_view piece : values[i]) AppendReplaced(out, piece, '"', '\'');
            out += '"';
            out += LineEnd;
        }
    }
    void Trailer() override {
        line("-1,0");
        line("EOD");
    }

  private:
    void line(std::string_view text) {
        out += text;
        out += LineEnd;
    }
    // A header entry is three lines: the topic, its two numbers and an empty string.
    void item(std::string_view topic, std::string_view numbers) {
        line(topic);
        line(numbers);
        line("\"\"");
    }
};

// Ends each value with a backslash, so backslashes inside text become slashes. `lineLength_`
// counts the characters of the current output line, and a record may run over several lines.
class TollanderWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>&, std::uint32_t, const Date&) override {
        lineLength_ = 0;
    }
    void Record(const std::vector<ExportColumn>& columns,
                std::span<const ExportValue> values) override {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string value = columns[i].Numeric()
                                          ? ExportNumber(columns[i], Joined(values[i]), true)
                                          : Replaced(Joined(values[i]), '\\', '/');
            // Values are not split: one that would pass the limit goes to a new line after an '&'.
            // At a line length of 200 a value of 51 characters still fits (256), one of 52 does
            // not (257).
            if (lineLength_ + value.size() + 5 > 256) {
                out += '&';
                out += LineEnd;
                lineLength_ = 0;
            }
            out += value;
            out += '\\';
            lineLength_ += value.size() + 1;
        }
        // A record without columns still gets one backslash, so its line is not empty.
        if (columns.empty()) out += '\\';
        out += LineEnd;
        lineLength_ = 0;
    }
    void Trailer() override {}

  private:
    std::size_t lineLength_ = 0;
};

}  // namespace

std::string ExchangeTypeName(int type) {
    static constexpr std::array<std::string_view, ExchangeTypeCount> names = {
        "Vellumar", "ASCII", "dBASE II", "DIF", "Tollander"};
    // A type out of range gets the first name, so the index stays inside the table.
    std::string name(names[type >= 0 && type < ExchangeTypeCount ? type : 0]);
    name.resize(15, ' ');
    return name;
}

std::string_view ExportExtension(int type) {
    static constexpr std::array<std::string_view, ExchangeTypeCount> ext = {".vel", ".asc", ".dbf",
                                                                            ".dif", ".td"};
    return ext[type >= 0 && type < ExchangeTypeCount ? type : 0];
}

std::string_view ImportExtension(int type) {
    // The own format is read from ".db" although it is exported as ".vel"; unknown types are
    // treated the same.
    return type == OwnFormat || type < 0 || type >= ExchangeTypeCount ? ".db"
                                                                      : ExportExtension(type);
}

std::string ExportNumber(const ExportColumn& column, std::string_view value, bool tollander) {
    std::string kept, scratch;
    AppendExportNumber(kept, scratch, column, value, tollander);
    return kept;
}

// Cleans the text, formats it, and sets it right-aligned in exactly `width` characters. "1234.5"
// in width 8 with two digits is formatted as "1,234.50" and, without its comma, returned as "
// 1234.50".
std::string DBaseNumber(const ExportColumn& column, std::string_view value) {
    const auto width = static_cast<std::size_t>(column.width);
    std::string clean;
    bool point = false;
    for (char c : value.substr(0, kNumberCapacity)) {
        if (IsDigit(c)) {
            clean += c;
        } else if (c == '.' && !point) {
            // Only the first point is kept, and a minus only before any other kept character.
            clean += c;
            point = true;
        } else if (c == '-' && clean.empty()) {
            clean += c;
        }
    }
    std::string text = Formatted(column, clean);
    // Question marks mean the number does not fit; the field is then all blanks.
    if (text.find('?') != std::string::npos) text.clear();
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                     : text.find_first_not_of(' '));
    // Keeps the subtraction in the next line from wrapping.
    if (text.size() > width) text.clear();
    return std::string(width - text.size(), ' ') + text;
}

std::string DBaseFieldName(std::string_view name) {
    // Cut to 10 so that the 11 bytes always end with a zero: "Unit Price" becomes "Unit:Price" and
    // one zero byte.
    std::string out(name.substr(0, 10));
    for (char& c : out) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
        if (!alnum) c = ':';
    }
    out.resize(11, '\0');
    return out;
}

std::string DBaseCount(std::uint32_t count) {
    // Limited first, then stored low byte first: 300 within the limit gives 0x2C, 0x01.
    const std::uint32_t n = std::min(count, DBaseMaxRecords);
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

std::unique_ptr<FormatWriter> MakeFormatWriter(int type) {
    switch (type) {
        case AsciiFormat: return std::make_unique<AsciiWriter>();
        case DBaseFormat: return std::make_unique<DBaseWriter>();
        case DifFormat: return std::make_unique<DifWriter>();
        case TollanderFormat: return std::make_unique<TollanderWriter>();
        // The own format and unknown types have no writer here, so the caller must check for null.
        default: return nullptr;
    }
}

}  // namespace vellumar
