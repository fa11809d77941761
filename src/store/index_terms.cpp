// Index terms: the term reader, the character maps and the term codes.
#include "store/index_terms.h"

#include <algorithm>

namespace vellumar {

// First letter of a word: digits and capitals stay, small letters become
// capitals, accented small letters their capital or plain capital.
const std::array<std::uint8_t, 256> IndexHeadMap = {
    0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x00
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x10
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x30
    0x20, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 0x40
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5A, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x50
    0x20, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 0x60
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5A, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x70
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80,
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 0x80
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,
    0x59, 0x99, 0x9A, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x90
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0x41, 0x4F,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xA0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xB0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xC0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xD0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xE0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xF0
};

// Rest of a word: digits, small letters, accented small letters and & ' - /
// stay; capitals become small letters.
const std::array<std::uint8_t, 256> IndexTailMap = {
    0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x00
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x10
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x26, 0x27,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x2D, 0x20, 0x2F,  // 0x20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x30
    0x20, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 0x40
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x50
    0x20, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // 0x60
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x70
    0x87, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x84, 0x86,  // 0x80
    0x82, 0x91, 0x91, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x94, 0x81, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0x90
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA4, 0xA6, 0xA7,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xA0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xB0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xC0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xD0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xE0
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // 0xF0
};

namespace {

constexpr std::size_t kWordLength = 20;
// Digits of a number term: 1 exponent byte and at most 254 bytes of nibbles.
constexpr std::size_t kNumberDigits = 2 * 254 - 2;
// Largest year whose century fits the first byte of a date term.
constexpr long kLastYear = 255 * 100 + 99;

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// The number term of the digits (integer digits without leading zeros, then
// fraction digits up to the last non-zero one) into `term`.
void EncodeNumber(bool negative, const char* digits, std::size_t count,
                  std::size_t integerDigits, std::string& term) {
    if (count == 0) {  // zero, whatever its sign
        term.assign(1, '\x80');
        return;
    }
    // A negative number has one more 0 nibble; an odd count is padded by one.
    const std::size_t bytes = (count + (negative ? 1 : 0) + 1) / 2;
    term.resize(1 + bytes);
    term[0] = static_cast<char>(0x80 + std::min<std::size_t>(integerDigits, 0x63));
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = 2 * i < count ? digits[2 * i] - '0' + 1 : 0;
        const int low = 2 * i + 1 < count ? digits[2 * i + 1] - '0' + 1 : 0;
        term[1 + i] = static_cast<char>((high << 4) | low);
    }
    if (negative)
        for (char& b : term) b = static_cast<char>(~b);
}

std::string TwoDigits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

TermKind TermKindOf(int fieldType) {
    switch (fieldType) {
        case 1:
        case 11:
            return TermKind::Words;
        case 2:
        case 4:
        case 12:
            return TermKind::Number;
        case 3:
        case 13:
            return TermKind::Date;
        default:
            return TermKind::None;
    }
}

void TermReader::StartTermsIn(int fieldType, std::string_view value) {
    kind_ = TermKindOf(fieldType);
    text_ = value.data();
    size_ = value.size();
    pos_ = 0;
    pieces_ = nullptr;
    term_.clear();
    op_ = TermOperator::None;
}

void TermReader::StartTerms(int fieldType, std::string_view value) {
    buffer_.assign(value);
    StartTermsIn(fieldType, buffer_);
}

void TermReader::StartTerms(int fieldType, TermPieces& pieces) {
    StartTerms(fieldType, std::string_view());
    pieces_ = &pieces;
}

// Only a reading of pieces refills, and it reads from buffer_.
bool TermReader::refill(std::size_t count) {
    while (size_ - pos_ < count) {
        if (pieces_ == nullptr) return false;
        std::string piece;
        if (!pieces_->nextPiece(piece)) {
            pieces_ = nullptr;
            return false;
        }
        buffer_.erase(0, pos_);
        pos_ = 0;
        buffer_ += piece;
        text_ = buffer_.data();
        size_ = buffer_.size();
    }
    return true;
}

namespace {
// A NUL byte reads as a blank.
inline int CharAt(const char* s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    return c == 0 ? ' ' : c;
}
}  // namespace

inline int TermReader::cur() {
    if (pos_ < size_ || (pieces_ != nullptr && refill(1))) return CharAt(text_, pos_);
    return kEnd;
}

inline int TermReader::peek() {
    if (pos_ + 1 < size_ || (pieces_ != nullptr && refill(2))) return CharAt(text_, pos_ + 1);
    return kEnd;
}

inline bool TermReader::rangeAt(int c) {
    return c == '.' && peek() == '.';
}

// The loops below step past a character with ++pos_ only after cur() gave
// it, so it is buffered.
bool TermReader::NextTerm() {
    term_.clear();
    op_ = TermOperator::None;
    if (kind_ == TermKind::None) return false;

    // One operator, skipping what cannot start a term.
    for (int c = cur(); c != kEnd; c = cur()) {
        if (c == '<') {
            ++pos_;
            op_ = TermOperator::Less;
            if (cur() == '>') {
                ++pos_;
                op_ = TermOperator::NotEqual;
            }
            break;
        }
        if (c == '>' || c == '=') {
            ++pos_;
            op_ = c == '>' ? TermOperator::Greater : TermOperator::Equal;
            break;
        }
        if (c == '-' || c == '.' || IndexHeadMap[c] != ' ') break;
        ++pos_;
    }

    bool found = false;
    switch (kind_) {
        case TermKind::Words:
            found = readWord();
            break;
        case TermKind::Number:
            found = readNumber();
            break;
        case TermKind::Date:
            found = readDate();
            break;
        case TermKind::None:
            break;
    }
    if (!found) {
        term_.clear();
        op_ = TermOperator::None;
        return false;
    }
    int c = cur();
    while (c == ' ') {
        ++pos_;
        c = cur();
    }
    if (rangeAt(c)) {
        pos_ += 2;
        op_ = TermOperator::Range;
    }
    return true;
}

bool TermReader::readWord() {
    int c = cur();
    while (c != kEnd && IndexHeadMap[c] == ' ') {
        ++pos_;
        c = cur();
    }
    if (c == kEnd) return false;
    char word[kWordLength];
    std::size_t length = 0;
    int previous = c;
    word[length++] = static_cast<char>(IndexHeadMap[c]);
    ++pos_;
    for (c = cur(); c != kEnd; c = cur()) {
        char keep = 0;
        if (c == ',' || c == '.' || c == ':') {
            // Inside a number such as 1,000.50 or 12:30; a "," is dropped.
            if (!IsDigit(previous) || !IsDigit(peek())) break;
            keep = c == ',' ? 0 : static_cast<char>(c);
        } else {
            keep = static_cast<char>(IndexTailMap[c]);
            if (keep == ' ') break;
        }
        if (keep != 0 && length < kWordLength) word[length++] = keep;
        previous = c;
        ++pos_;
    }
    // The first letter is none of the characters a word may not end with.
    auto trailing = [](char t) { return t == '&' || t == '\'' || t == '-' || t == '/'; };
    while (trailing(word[length - 1])) --length;
    term_.assign(word, length);
    return true;
}

bool TermReader::readNumber() {
    bool negative = false, point = false, anyDigit = false;
    char digits[kNumberDigits];  // integer digits without leading zeros, then fraction digits
    std::size_t count = 0, integerDigits = 0;
    for (int c = cur(); c != kEnd && !rangeAt(c); c = cur()) {
        if (IsDigit(c)) {
            anyDigit = true;
            if (point) {
                if (count < kNumberDigits) digits[count++] = static_cast<char>(c);
            } else if (c != '0' || integerDigits > 0) {
                if (count < kNumberDigits) {
                    digits[count++] = static_cast<char>(c);
                    ++integerDigits;
                }
            }
        } else if (c == '-') {
            if (!anyDigit) negative = true;
        } else if (c == '.') {
            point = true;
        }
        ++pos_;
    }
    if (!anyDigit) return false;
    while (count > integerDigits && digits[count - 1] == '0') --count;
    EncodeNumber(negative, digits, count, integerDigits, term_);
    return true;
}

bool TermReader::readDate() {
    long numbers[3] = {0, 0, 0};
    int digitCount[3] = {0, 0, 0};
    int count = 0, separators = 0;
    // Up to three numbers; a run of other characters after a number is a
    // separator, also after the last one ("7/4/" and "7/4 " are dates).
    while (count < 3) {
        bool skipped = false;
        int c = cur();
        while (c != kEnd && !IsDigit(c) && !rangeAt(c)) {
            ++pos_;
            skipped = true;
            c = cur();
        }
        if (skipped && count > 0) ++separators;
        if (c == kEnd || rangeAt(c)) break;
        for (; IsDigit(c); c = cur()) {
            if (numbers[count] <= kLastYear) numbers[count] = numbers[count] * 10 + (c - '0');
            ++digitCount[count];
            ++pos_;
        }
        ++count;
    }
    if (separators < 2) return false;
    long month = numbers[0] > 12 ? 0 : numbers[0];
    long day = numbers[1] > 31 ? 0 : numbers[1];
    long year = numbers[2];
    if (year < 100 && digitCount[2] == 2) year += 1900;
    if (year > kLastYear) return false;  // its century does not fit a byte
    term_.push_back(static_cast<char>(year / 100));
    term_.push_back(static_cast<char>((year % 100) * 2 + month / 8));
    term_.push_back(static_cast<char>((month % 8) * 32 + day));
    return true;
}

namespace {

// The terms still to be read, joined by single blanks, at most max - 1 characters.
std::string JoinTerms(TermReader& reader, std::size_t max) {
    const std::size_t limit = max == 0 ? 0 : max - 1;
    std::string out;
    while (reader.NextTerm()) {
        if (!out.empty()) {
            if (out.size() + 1 >= limit) break;
            out.push_back(' ');
        }
        const std::string& term = reader.term();
        const std::size_t room = limit - out.size();
        out.append(term, 0, std::min(room, term.size()));
        if (term.size() >= room) break;
    }
    return out;
}

}  // namespace

std::string NormaliseValue(int fieldType, TermPieces& pieces, std::size_t max) {
    TermReader reader;
    reader.StartTerms(fieldType, pieces);
    return JoinTerms(reader, max);
}

namespace {

// The words of a text, joined as JoinTerms joins the terms NextTerm reads
// from it, read straight from the text. (For words an operator or two dots
// are passed over like any character that starts no word.)
std::string JoinWords(std::string_view value, std::size_t max) {
    const std::size_t limit = max == 0 ? 0 : max - 1;
    const std::size_t n = value.size();
    auto at = [&](std::size_t i) -> int {
        const auto c = static_cast<unsigned char>(value[i]);
        return c == 0 ? ' ' : c;
    };
    auto trailing = [](char c) { return c == '&' || c == '\'' || c == '-' || c == '/'; };
    std::string out;
    char word[kWordLength];
    for (std::size_t i = 0;;) {
        while (i < n && IndexHeadMap[at(i)] == ' ') ++i;
        if (i == n) break;
        int previous = at(i++);
        std::size_t length = 0;
        word[length++] = static_cast<char>(IndexHeadMap[previous]);
        for (; i < n; ++i) {
            const int c = at(i);
            char keep = 0;
            if (c == ',' || c == '.' || c == ':') {
                if (!IsDigit(previous) || i + 1 == n || !IsDigit(at(i + 1))) break;
                keep = c == ',' ? 0 : static_cast<char>(c);
            } else {
                keep = static_cast<char>(IndexTailMap[c]);
                if (keep == ' ') break;
            }
            if (keep != 0 && length < kWordLength) word[length++] = keep;
            previous = c;
        }
        while (trailing(word[length - 1])) --length;  // the first letter is none of them
        if (!out.empty()) {
            if (out.size() + 1 >= limit) break;
            out.push_back(' ');
        }
        const std::size_t room = limit - out.size();
        out.append(word, std::min(room, length));
        if (length >= room) break;
    }
    return out;
}

}  // namespace

std::string NormaliseValue(int fieldType, std::string_view value, std::size_t max) {
    if (TermKindOf(fieldType) == TermKind::Words) return JoinWords(value, max);
    TermReader reader;
    reader.StartTerms(fieldType, value);
    return JoinTerms(reader, max);
}

std::string TermToNumberText(std::string_view term) {
    if (term.empty()) return std::string();
    std::string bytes(term);
    const bool negative = static_cast<unsigned char>(bytes[0]) < 0x80;
    if (negative)
        for (char& b : bytes) b = static_cast<char>(~b);
    const std::size_t integerDigits = static_cast<unsigned char>(bytes[0]) - 0x80;
    std::string digits;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int high = b >> 4, low = b & 15;
        if (high == 0 || high > 10) break;
        digits.push_back(static_cast<char>('0' + high - 1));
        if (low == 0 || low > 10) break;
        digits.push_back(static_cast<char>('0' + low - 1));
    }
    std::string text = negative ? "-" : "";
    if (integerDigits == 0) {
        text += '0';
    } else {
        text.append(digits, 0, std::min(integerDigits, digits.size()));
        if (digits.size() < integerDigits) text.append(integerDigits - digits.size(), '0');
    }
    if (digits.size() > integerDigits) text += "." + digits.substr(integerDigits);
    return text;
}

std::string TermToDateText(std::string_view term) {
    if (term.size() != 3) return std::string(term);
    const auto b0 = static_cast<unsigned char>(term[0]);
    const auto b1 = static_cast<unsigned char>(term[1]);
    const auto b2 = static_cast<unsigned char>(term[2]);
    const int year = b1 / 2, month = (b1 % 2) * 8 + b2 / 32, day = b2 % 32;
    std::string text = TwoDigits(month) + "/" + TwoDigits(day) + "/";
    if (b0 != 19 || year == 0) text += TwoDigits(b0);
    return text + TwoDigits(year);
}

}  // namespace vellumar
