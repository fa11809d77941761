#include "interchange/export_formats.h"

#include <algorithm>
#include <array>

#include "fields/number_format.h"

namespace vellumar {

namespace {

constexpr std::string_view LineEnd = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Joined(const ExportValue& value) {
    std::string all;
    for (const std::string& piece : value) all += piece;
    return all;
}

// The value as one text: its only piece as it is, more pieces joined in
// `scratch`.
std::string_view Whole(const ExportValue& value, std::string& scratch) {
    if (value.empty()) return {};
    if (value.size() == 1) return value.front();
    scratch = Joined(value);
    return scratch;
}

std::string Replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// Appends the text with every `from` written as `to`.
void AppendReplaced(std::string& out, std::string_view text, char from, char to) {
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string_view::npos) {
            out.append(text.substr(at));
            return;
        }
        out.append(text.substr(at, hit - at));
        out += to;
        at = hit + 1;
    }
}

// The value formatted to the column into `text`; empty when it does not fit.
void FormatInto(std::string& text, const ExportColumn& column, std::string_view value) {
    text.assign(value.substr(0, kNumberCapacity));
    if (!FormatNumber(text, kNumberCapacity, column.width, column.digits, true)) text.clear();
}

std::string Formatted(const ExportColumn& column, std::string_view value) {
    std::string text;
    FormatInto(text, column, value);
    return text;
}

// Most stored numbers are already in the form formatting gives them: a
// plain decimal without leading zeros, no more decimals than the column
// has, that fits its width once padded with zeros to those decimals. For
// one of those, the length of what ExportNumber gives (the padded number);
// 0 for any other.
std::size_t PlainNumberLength(const ExportColumn& column, std::string_view value) {
    if (column.digits < 0 || value.size() > kNumberCapacity) return 0;
    const std::size_t first = !value.empty() && value[0] == '-' ? 1 : 0;
    if (first >= value.size() || value[first] < '1' || value[first] > '9') return 0;
    std::size_t point = std::string_view::npos;
    for (std::size_t i = first; i < value.size(); ++i) {
        if (value[i] == '.' && point == std::string_view::npos)
            point = i;
        else if (!IsDigit(value[i]))
            return 0;
    }
    const std::size_t fraction = point == std::string_view::npos ? 0 : value.size() - point - 1;
    const auto digits = static_cast<std::size_t>(column.digits);
    if ((point != std::string_view::npos && fraction == 0) || fraction > digits) return 0;
    const std::size_t length =
        value.size() + (digits == 0 ? 0 : digits - fraction + (fraction == 0 ? 1 : 0));
    return length > static_cast<std::size_t>(std::max(column.width, 0)) ? 0 : length;
}

// Writes what ExportNumber gives at `to` (room for kNumberCapacity bytes),
// `scratch` holding the formatted text; returns the end.
char* WriteExportNumber(char* to, std::string& scratch, const ExportColumn& column,
                        std::string_view value, bool tollander) {
    if (const std::size_t length = PlainNumberLength(column, value)) {
        char* const end = to + length;
        to = std::copy(value.begin(), value.end(), to);
        if (to != end && value.find('.') == std::string_view::npos) *to++ = '.';
        std::fill(to, end, '0');
        return end;
    }
    FormatInto(scratch, column, value);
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

// Appends what ExportNumber gives, `scratch` holding the formatted text.
void AppendExportNumber(std::string& out, std::string& scratch, const ExportColumn& column,
                        std::string_view value, bool tollander) {
    const std::size_t at = out.size();
    out.resize(at + kNumberCapacity);
    char* const end = WriteExportNumber(out.data() + at, scratch, column, value, tollander);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

class AsciiWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>&, std::uint32_t, const Date&) override {}
    // Each record goes into room made for its longest form at once, written
    // byte by byte: its values are short.
    void Record(const std::vector<ExportColumn>& columns,
                const std::vector<ExportValue>& values) override {
        std::size_t most = columns.size() + LineEnd.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].Numeric()) {
                most += kNumberCapacity;
                continue;
            }
            most += 2;
            for (const std::string& piece : values[i]) most += piece.size();
        }
        // The record is made in `line_`, grown only when a record needs more,
        // so that `out` takes just its bytes instead of room for the longest.
        if (line_.size() < most) line_.resize(most);
        char* const start = line_.data();
        char* to = start;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) *to++ = ',';
            if (columns[i].Numeric()) {
                to = WriteExportNumber(to, formatted_, columns[i], Whole(values[i], joined_),
                                       false);
                continue;
            }
            *to++ = '"';
            for (const std::string& piece : values[i])
                for (char c : piece) *to++ = c == '"' ? '\'' : c;
            *to++ = '"';
        }
        to = std::copy(LineEnd.begin(), LineEnd.end(), to);
        out.append(start, static_cast<std::size_t>(to - start));
    }
    void Trailer() override {}

  private:
    std::string joined_, formatted_;  // scratch for numbers
    std::string line_;                // the record being written
};

class DBaseWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>& columns, std::uint32_t setCount,
                const Date& today) override {
        const std::size_t n = std::min(columns.size(), DBaseMaxColumns);
        std::size_t length = 1;
        for (std::size_t i = 0; i < n; ++i) length += static_cast<std::size_t>(columns[i].width);
        out += '\x02';
        out += DBaseCount(setCount);
        out += static_cast<char>(today.month);
        out += static_cast<char>(today.day);
        out += static_cast<char>(std::min(today.year - 1900, 255));
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>((length >> 8) & 0xFF);
        for (std::size_t i = 0; i < n; ++i) {
            const ExportColumn& c = columns[i];
            out += DBaseFieldName(c.name);
            out += c.Numeric() ? 'N' : 'C';
            out += static_cast<char>(c.width);
            out += std::string(2, '\0');
            out += static_cast<char>(c.Numeric() ? c.digits : 0);
        }
        out += '\x0D';
        out += std::string((DBaseMaxColumns - n) * 16, '\0');
    }
    void Record(const std::vector<ExportColumn>& columns,
                const std::vector<ExportValue>& values) override {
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
            for (const std::string& piece : values[i]) {
                if (text.size() >= width) break;
                text += piece.substr(0, width - text.size());
            }
            text.resize(width, ' ');
            out += text;
        }
    }
    void Trailer() override { out += '\x1A'; }
};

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
                const std::vector<ExportValue>& values) override {
        line("-1,0");
        line("BOT");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].Numeric()) {
                const std::string number = ExportNumber(columns[i], Joined(values[i]), false);
                if (!number.empty()) {
                    line("0," + number);
                    line("V");
                    continue;
                }
                // An empty number is an empty string, not the number 0.
                line("1,0");
                line("\"\"");
                continue;
            }
            line("1,0");
            out += '"';
            for (const std::string& piece : values[i]) AppendReplaced(out, piece, '"', '\'');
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
    void item(std::string_view topic, std::string_view numbers) {
        line(topic);
        line(numbers);
        line("\"\"");
    }
};

class TollanderWriter : public FormatWriter {
  public:
    void Header(const std::vector<ExportColumn>&, std::uint32_t, const Date&) override {
        lineLength_ = 0;
    }
    void Record(const std::vector<ExportColumn>& columns,
                const std::vector<ExportValue>& values) override {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string value = columns[i].Numeric()
                                          ? ExportNumber(columns[i], Joined(values[i]), true)
                                          : Replaced(Joined(values[i]), '\\', '/');
            if (lineLength_ + value.size() + 5 > 256) {
                out += '&';
                out += LineEnd;
                lineLength_ = 0;
            }
            out += value;
            out += '\\';
            lineLength_ += value.size() + 1;
        }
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
    return type == OwnFormat || type < 0 || type >= ExchangeTypeCount ? ".db"
                                                                      : ExportExtension(type);
}

std::string ExportNumber(const ExportColumn& column, std::string_view value, bool tollander) {
    std::string kept, scratch;
    AppendExportNumber(kept, scratch, column, value, tollander);
    return kept;
}

std::string DBaseNumber(const ExportColumn& column, std::string_view value) {
    const auto width = static_cast<std::size_t>(column.width);
    std::string clean;
    bool point = false;
    for (char c : value.substr(0, kNumberCapacity)) {
        if (IsDigit(c)) {
            clean += c;
        } else if (c == '.' && !point) {
            clean += c;
            point = true;
        } else if (c == '-' && clean.empty()) {
            clean += c;
        }
    }
    std::string text = Formatted(column, clean);
    if (text.find('?') != std::string::npos) text.clear();
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                     : text.find_first_not_of(' '));
    if (text.size() > width) text.clear();
    return std::string(width - text.size(), ' ') + text;
}

std::string DBaseFieldName(std::string_view name) {
    std::string out(name.substr(0, 10));
    for (char& c : out) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
        if (!alnum) c = ':';
    }
    out.resize(11, '\0');
    return out;
}

std::string DBaseCount(std::uint32_t count) {
    const std::uint32_t n = std::min(count, DBaseMaxRecords);
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

std::unique_ptr<FormatWriter> MakeFormatWriter(int type) {
    switch (type) {
        case AsciiFormat: return std::make_unique<AsciiWriter>();
        case DBaseFormat: return std::make_unique<DBaseWriter>();
        case DifFormat: return std::make_unique<DifWriter>();
        case TollanderFormat: return std::make_unique<TollanderWriter>();
        default: return nullptr;
    }
}

}  // namespace vellumar
