/*
 * Turns a source's bytes into records of values for the four import formats. The readers pull
 * bytes through a SourceBytes they hold by reference, and NextRecord fills the caller's vector
 * until it returns false. AsciiReader and TollanderReader keep the next character in c_ between
 * calls, gather a value in raw_ and finish it with BufferValue, which may cut it into pieces.
 * DBaseReader and DifReader finish theirs with DirectValue. Their ReadHeader has to succeed first,
 * because it leaves the source at the first record and, for dBASE II, supplies the field widths.
 */
#include "interchange/import_formats.h"

#include <algorithm>

namespace vellumar {

namespace {

// 65,535 pieces of 240 bytes make 15,728,400 bytes. A longer value is still consumed to its end,
// but the excess is dropped, so one unclosed quote cannot grow memory without bound.
constexpr std::size_t MaxRawValue = MaxPieces * PieceLength;
constexpr std::size_t MaxDirect = 255;
constexpr std::size_t MaxDifLine = 4096;

// A form feed ends a line as well, so a page break between records is passed over like a blank
// line.
bool LineEndChar(int c) { return c == 10 || c == 12 || c == 13; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CutTrailingBlanks(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Appends a character to a value being read, up to the largest value kept.
void Add(std::string& raw, int c) {
    if (raw.size() < MaxRawValue) raw += static_cast<char>(c);
}

// Appends the characters, as Add one by one would.
void Add(std::string& raw, std::string_view run) {
    if (raw.size() < MaxRawValue) raw.append(run.substr(0, MaxRawValue - raw.size()));
}

}  // namespace

SourceBytes::SourceBytes(ByteReader& reader)
    : reader_(reader), block_(std::make_unique<char[]>(BlockBytes)) {}

// Bytes still waiting in the block make this true without a read. A read of 0 bytes ends the
// source for good: end() also empties the block, so later calls do not touch the reader again.
bool SourceBytes::fill() {
    if (ended_) return false;
    if (at_ < size_) return true;
    size_ = reader_.read(block_.get(), BlockBytes);
    at_ = 0;
    if (size_ == 0) end();
    return !ended_;
}

ImportValue BufferedValue(std::string_view raw) {
    ImportValue v;
    std::string piece;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A full piece is closed only when another character arrives. Exactly 240 characters
        // therefore stay a direct value, while 241 give pieces of 240 and 1.
        if (piece.size() == PieceLength) {
            v.pieces = true;
            if (v.parts.size() < MaxPieces) v.parts.push_back(std::move(piece));
            piece.clear();
        }
        piece += raw[i];
        // The hard return stays as the last character of its piece. After 240 plain characters it
        // no longer fits, and becomes a piece of its own.
        if (raw[i] == HardReturn) {
            v.pieces = true;
            if (v.parts.size() < MaxPieces) v.parts.push_back(std::move(piece));
            // Needed on both paths: a moved-from string has no promised content, and once
            // MaxPieces are kept the piece was not moved at all and must be dropped here.
            piece.clear();
        }
    }
    CutTrailingBlanks(piece);
    if (!piece.empty() && v.parts.size() < MaxPieces) v.parts.push_back(std::move(piece));
    return v;
}

ImportValue DirectValue(std::string_view raw) {
    ImportValue v;
    // The cut comes before the trim, so blanks that end up last because of the cut go too.
    std::string text(raw.substr(0, MaxDirect));
    CutTrailingBlanks(text);
    if (!text.empty()) v.parts.push_back(std::move(text));
    return v;
}

void BufferValue(std::string_view raw, ImportValue& value) {
    // Most values fit one piece and hold no hard return: kept directly, in
    // the strings the value already has.
    if (raw.size() > PieceLength || raw.find(HardReturn) != std::string_view::npos) {
        value = BufferedValue(raw);
        return;
    }
    const std::size_t last = raw.find_last_not_of(' ');
    // The value may still hold the record before, so the flag has to be reset as well as the
    // parts.
    value.pieces = false;
    if (last == std::string_view::npos) {
        value.parts.clear();
        return;
    }
    value.parts.resize(1);
    value.parts.front().assign(raw.data(), last + 1);
}

namespace {

// The next value of a record being read into `values`, of which `used` are
// taken.
ImportValue& NextValue(std::vector<ImportValue>& values, std::size_t& used) {
    // Growing the vector can move its elements, so the reference holds only until the next call.
    // Callers fill it at once, and at the end resize the vector to `used` to drop values left from
    // a longer record before.
    if (used == values.size()) values.emplace_back();
    return values[used++];
}

}  // namespace

// ---- ASCII ----

AsciiReader::AsciiReader(SourceBytes& in) : in_(in) {
    c_ = in_.Get();
    // A UTF-8 byte order mark.
    if (c_ == 0xEF && in_.Peek() == 0xBB) {
        in_.Get();
        if (in_.Peek() == 0xBF) {
            in_.Get();
            c_ = in_.Get();
        } else {
            c_ = 0xEF;  // not a mark after all; its bytes are kept as far as read
        }
    }
}

bool AsciiReader::NextRecord(std::vector<ImportValue>& values) {
    // The values of the record before are filled again in place.
    std::size_t used = 0;
    while (c_ == 9 || c_ == ' ' || LineEndChar(c_)) c_ = in_.Get();
    // Blank lines were passed over above, so they give no empty records, and trailing line ends do
    // not add one at the end of the source.
    if (c_ == SourceEnd) {
        values.clear();
        return false;
    }
    auto valueEnd = [](int c) { return c == ',' || LineEndChar(c) || c == SourceEnd; };
    // The characters that end a run of plain ones inside quotes.
    auto quotedStop = [](int c) { return c == '"' || c == 13 || c == 10 || c == SourceEnd; };
    for (;;) {
        while (c_ == ' ' || c_ == 9) c_ = in_.Get();
        std::string& raw = raw_;
        raw.clear();
        if (c_ == '"') {
            for (;;) {
                // TakeUntil stops at the end of the block too, not just at a stop character. The
                // Get that follows may then return a plain character, the first of the next block,
                // which the last branch below adds.
                Add(raw, in_.TakeUntil(quotedStop));
                c_ = in_.Get();
                if (c_ == SourceEnd) break;
                if (c_ == '"') {
                    // A doubled quote is one quote of text: "a""b" gives a"b. A single one closes
                    // the value, and what stands between it and the next comma or line end is
                    // dropped.
                    if (in_.Peek() == '"') {
                        in_.Get();
                        Add(raw, '"');
                        continue;
                    }
                    c_ = in_.Get();
                    break;
                }
                if (c_ == 13) {
                    // CR LF counts as one line end, so it gives one hard return and not two.
                    if (in_.Peek() == 10) in_.Get();
                    Add(raw, HardReturn);
                } else if (c_ == 10) {
                    Add(raw, HardReturn);
                } else {
                    Add(raw, c_);
                }
            }
            while (!valueEnd(c_)) c_ = in_.Get();
        } else if (c_ == '\'') {
            // The opening quote is kept until a closing one turns up. 'ab' is gathered as 'ab and
            // loses its first character at the closing quote, while 'tis followed by a comma keeps
            // it. A comma ends the value before any closing quote is seen, so this quoting does
            // not protect commas.
            Add(raw, '\'');
            for (;;) {
                c_ = in_.Get();
                if (c_ == '\'') {
                    raw.erase(0, 1);
                    c_ = in_.Get();
                    while (!valueEnd(c_)) c_ = in_.Get();
                    break;
                }
                // No closing quote before the value's end: the quote was text.
                if (valueEnd(c_)) break;
                Add(raw, c_);
            }
        } else {
            while (!valueEnd(c_)) {
                Add(raw, c_);
                Add(raw, in_.TakeUntil(valueEnd));
                c_ = in_.Get();
            }
        }
        BufferValue(raw, NextValue(values, used));
        // c_ stays on the line end, which the next call skips. After a comma the loop always takes
        // one more value, so a line "a," gives two, the second empty.
        if (c_ != ',') break;
        c_ = in_.Get();
    }
    values.resize(used);
    return true;
}

// ---- Tollander ----

bool TollanderReader::NextRecord(std::vector<ImportValue>& values) {
    // Only line ends are skipped here, not blanks: leading blanks belong to the value, and a line
    // of blanks is a record with one empty value.
    std::size_t used = 0;
    while (LineEndChar(c_)) c_ = in_.Get();
    if (c_ == SourceEnd) {
        values.clear();
        return false;
    }
    for (;;) {
        std::string& raw = raw_;
        raw.clear();
        while (c_ != '\\' && !LineEndChar(c_) && c_ != SourceEnd) {
            // The "&" and the line end are both dropped, so "ab&", CR LF, "cd" reads as abcd.
            // Anywhere else "&" is ordinary text.
            if (c_ == '&' && (in_.Peek() == 13 || in_.Peek() == 10)) {
                in_.Get();  // the line end
                while (in_.Peek() == 10 || in_.Peek() == 12) in_.Get();
            } else {
                Add(raw, c_);
            }
            c_ = in_.Get();
        }
        BufferValue(raw, NextValue(values, used));
        if (c_ != '\\') break;
        c_ = in_.Get();
    }
    values.resize(used);
    return true;
}

// ---- dBASE II ----

bool DBaseReader::ReadHeader() {
    fields_.clear();
    std::string head;
    // Raw reads are needed, since a 1A among the header's binary bytes must not end the source.
    // The sizes add up to 8 + 32 * 16 + 1 = 521 bytes.
    for (int i = 0; i < 8; ++i) {
        const int b = in_.GetRaw();
        if (b < 0) return false;
        head += static_cast<char>(b);
    }
    if (head[0] != '\x02') return false;
    bool ended = false;
    for (int slot = 0; slot < 32; ++slot) {
        unsigned char d[16];
        for (unsigned char& b : d) {
            const int r = in_.GetRaw();
            if (r < 0) return false;
            b = static_cast<unsigned char>(r);
        }
        // Slots after the 0D mark are read but not tested, so that the source still ends up at the
        // first record.
        if (ended) continue;
        if (d[0] == 0x0D) {
            ended = true;
            continue;
        }
        const char type = static_cast<char>(d[11]);
        if (type != 'C' && type != 'L' && type != 'N') return false;
        for (int i = 0; i < 10; ++i)
            if (d[i] != 0 && (d[i] < '0' || d[i] > 'z')) return false;
        // The width is a single byte, so a field never exceeds the 255 bytes DirectValue keeps.
        fields_.push_back({d[12], type == 'N'});
    }
    in_.GetRaw();  // the byte after the descriptors
    return true;
}

bool DBaseReader::NextRecord(std::vector<ImportValue>& values) {
    values.clear();
    for (;;) {
        const int flag = in_.GetRaw();
        // A 1A ends the file only where a record's mark is due; inside a field it is data.
        if (flag < 0 || flag == SourceEnd) return false;
        if (flag == ' ') break;
        // A deleted record (or any other mark): its bytes are passed over.
        for (const Field& f : fields_)
            for (int i = 0; i < f.width; ++i)
                if (in_.GetRaw() < 0) return false;
    }
    for (const Field& f : fields_) {
        std::string raw;
        for (int i = 0; i < f.width; ++i) {
            const int b = in_.GetRaw();
            // A record cut short by the end of the file is still given: this field keeps what was
            // read, and the ones after it come out empty, so there is one value per field.
            if (b < 0) break;
            raw += static_cast<char>(b);
        }
        // Numbers lose their leading blanks, "  12" becoming "12". For an all-blank field the
        // search gives npos, which min turns into the full length, so the whole text goes.
        if (f.numeric) raw.erase(0, std::min(raw.find_first_not_of(' '), raw.size()));
        values.push_back(DirectValue(raw));
    }
    return true;
}

// ---- DIF ----

bool DifReader::readLine(std::string& line) {
    line.clear();
    // False means that no byte was left. A last line without a line end is still given.
    if (in_.AtEnd()) return false;
    for (;;) {
        const int c = in_.Get();
        if (c == SourceEnd) return true;
        if (c == 13) {
            if (in_.Peek() == 10) in_.Get();
            return true;
        }
        if (c == 10) return true;
        // Noted before the length test, so a NUL beyond the 4,096 characters kept is reported too.
        if (c == 0) itemHeldNul_ = true;
        if (line.size() < MaxDifLine) line += static_cast<char>(c);
    }
}

namespace {

std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

// The optionally signed integer at the start of the text (other characters
// ignored), limited so that it cannot overflow.
long Integer(std::string_view text) {
    long n = 0;
    bool negative = false;
    bool digits = false;
    for (char c : text) {
        if (c == '-' && !digits) {
            negative = true;
        } else if (IsDigit(c)) {
            digits = true;
            // No digit is taken once n has nine, so the result stays within 999,999,999 and the
            // callers' casts to int are lossless.
            if (n < 100000000) n = n * 10 + (c - '0');
        }
    }
    return negative ? -n : n;
}

}  // namespace

std::string DifString(std::string_view line) {
    std::string s = Trim(line);
    if (!s.empty() && s.front() == '"') {
        s.erase(0, 1);
        // The opening quote is already gone, so it cannot be taken for the closing one: "abc
        // without an end quote keeps all of abc.
        const auto last = s.rfind('"');
        if (last != std::string::npos) s.resize(last);
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') ++i;
        }
        s = std::move(out);
    }
    CutTrailingBlanks(s);
    if (s.size() > MaxDirect) s.resize(MaxDirect);
    return s;
}

std::string DifNumber(std::string_view text) {
    const std::string t = Trim(text);
    const auto e = t.find_first_of("eE");
    std::string mantissa;
    bool point = false;
    bool negative = false;
    for (char c : t.substr(0, e)) {
        if (IsDigit(c)) {
            mantissa += c;
        } else if (c == '.' && !point) {
            mantissa += c;
            point = true;
        } else if (c == '-' && mantissa.empty() && !negative) {
            negative = true;
        }
    }
    const std::string sign = negative ? "-" : "";
    // Without an exponent the digits stay as written, zeros included.
    if (e == std::string::npos) {
        if (mantissa.size() + sign.size() > MaxDirect) return "??????????";
        return sign + mantissa;
    }
    const long exponent = Integer(std::string_view(t).substr(e + 1));
    if (exponent >= 251 || exponent <= -251) return "??????????";
    std::string digits;
    long pointAt = 0;  // digits before the point
    for (char c : mantissa) {
        if (c == '.')
            pointAt = static_cast<long>(digits.size());
        else
            digits += c;
    }
    if (!point) pointAt = static_cast<long>(digits.size());
    // The point is moved by counting digits. For -12.5E-3 the digits are 125 with the point after
    // 2; adding -3 gives -1, so one zero goes in front and the result is -.0125. For 12E3 the
    // point moves from 2 to 5 and three zeros are appended, giving 12000.
    pointAt += exponent;
    if (pointAt < 0) {
        digits.insert(0, static_cast<std::size_t>(-pointAt), '0');
        pointAt = 0;
    }
    if (pointAt > static_cast<long>(digits.size()))
        digits.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    std::string whole = digits.substr(0, static_cast<std::size_t>(pointAt));
    std::string fraction = digits.substr(static_cast<std::size_t>(pointAt));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string out = sign + whole;
    if (point) {
        out += '.';
        out += fraction;
    } else if (!fraction.empty()) {
        out += '.' + fraction;
    }
    // Stripping zeros can leave no digit at all: 0.0E5 is down to "." here and becomes 0.
    if (out.find_first_of("0123456789") == std::string::npos) out = sign + "0";
    if (out.size() > MaxDirect) return "??????????";
    return out;
}

bool DifReader::ReadHeader() {
    std::string line;
    if (!readLine(line) || Trim(line) != "TABLE") return false;
    if (!readLine(line) || Trim(line).rfind("0,1", 0) != 0) return false;
    if (!readLine(line)) return false;  // the TABLE item's string
    for (;;) {
        std::string topic, numbers, text;
        if (!readLine(topic)) return false;
        if (!readLine(numbers)) return false;
        if (!readLine(text)) return false;
        topic = Trim(topic).substr(0, 12);
        if (topic == "DATA") return true;
        if (topic == "VECTORS") {
            const auto comma = numbers.find(',');
            // The count follows the comma: "0,12" gives 12.
            vectors_ = static_cast<int>(
                Integer(comma == std::string::npos ? "" : numbers.substr(comma + 1)));
        }
    }
}

bool DifReader::readValue(int& type, std::string& number, std::string& text) {
    std::string numbers, line;
    // Cleared for each item, which also forgets a NUL seen in the header's lines.
    itemHeldNul_ = false;
    if (!readLine(numbers)) return false;
    // A missing string line is accepted and leaves the text empty.
    readLine(line);
    const auto comma = numbers.find(',');
    type = static_cast<int>(Integer(numbers.substr(0, comma)));
    number = comma == std::string::npos ? "" : numbers.substr(comma + 1);
    text = DifString(line);
    return true;
}

bool DifReader::NextRecord(std::vector<ImportValue>& values) {
    values.clear();
    recordHeldNul_ = false;
    int type = 0;
    std::string number, text;
    // Up to the BOT that starts the record.
    while (!started_) {
        if (ended_ || !readValue(type, number, text)) return false;
        if (type == -1 && text == "EOD") {
            ended_ = true;
            return false;
        }
        if (type == -1 && text == "BOT") {
            started_ = true;
            botHeldNul_ = itemHeldNul_;
        }
    }
    // The end of a record is known only from the BOT of the next, which is then already consumed.
    // started_ carries it over to the next call, and botHeldNul_ carries its NUL mark, so that the
    // mark counts for the record the BOT opens.
    started_ = false;
    recordHeldNul_ = botHeldNul_;
    botHeldNul_ = false;
    for (;;) {
        if (!readValue(type, number, text)) {
            // The source ended without an EOD. The values read so far are still given as a record,
            // and the next call returns false.
            ended_ = true;
            recordHeldNul_ |= itemHeldNul_;
            break;
        }
        if (type == -1) {
            if (text == "BOT") {
                started_ = true;
                botHeldNul_ = itemHeldNul_;
            } else {
                ended_ = true;
            }
            break;
        }
        // Placed after the test for type -1, so a NUL in the closing BOT or EOD is not charged to
        // this record.
        recordHeldNul_ |= itemHeldNul_;
        // An item of an unknown type still takes its place as an empty value, which keeps the
        // values after it in their columns.
        if (type == 0)
            values.push_back(DirectValue(DifNumber(number)));
        else if (type == 1)
            values.push_back(DirectValue(text));
        else
            values.push_back(ImportValue{});
    }
    return true;
}

}  // namespace vellumar
