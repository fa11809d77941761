/*
 * Splits a field value into index terms, one for each successful NextTerm call, after StartTerms
 * has set the field type and the input. NextTerm takes an optional operator, lets the reader for
 * the term kind build term_, and then looks for a range mark. The readers share one position in
 * buffer_ and move it through cur, peek and advance, which fetch further pieces on demand. The
 * results stay in term_ and op_ until the next NextTerm or StartTerms.
 */
#include "term_reader_twin.h"

#include <algorithm>

namespace vellumar {

namespace {

constexpr std::size_t kWordLength = 20;
// Digits of a number term: 1 exponent byte and at most 254 bytes of nibbles.
constexpr std::size_t kNumberDigits = 2 * 254 - 2;
// Largest year whose century fits the first byte of a date term.
constexpr long kLastYear = 255 * 100 + 99;

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Builds a term whose byte order is numeric order: 0x80 plus the count of integer digits, then
// each digit plus 1 as a nibble. 12.5 has digits 125 and 2 integer digits, giving 82 23 60. A
// negative number gets a closing 0 nibble and has its bytes inverted, so that -12 (7D DC FF) sorts
// after -12.5 (7D DC 9F).
std::string EncodeNumber(bool negative, const std::string& digits, std::size_t integerDigits) {
    if (digits.empty()) return std::string(1, '\x80');  // zero, whatever its sign
    std::string nibbles;
    for (char d : digits) nibbles.push_back(static_cast<char>(d - '0' + 1));
    if (negative) nibbles.push_back(0);
    if (nibbles.size() % 2 != 0) nibbles.push_back(0);
    std::string term(1, static_cast<char>(0x80 + std::min<std::size_t>(integerDigits, 0x63)));
    for (std::size_t i = 0; i < nibbles.size(); i += 2)
        term.push_back(static_cast<char>((nibbles[i] << 4) | nibbles[i + 1]));
    if (negative)
        for (char& b : term) b = static_cast<char>(~b);
    return term;
}

}  // namespace

void CharByCharTermReader::StartTerms(int fieldType, std::string_view value) {
    kind_ = TermKindOf(fieldType);
    buffer_.assign(value);
    pos_ = 0;
    pieces_ = nullptr;
    term_.clear();
    op_ = TermOperator::None;
}

void CharByCharTermReader::StartTerms(int fieldType, TermPieces& pieces) {
    // This call clears pieces_, so the pointer must be set after it. The caller's object has to
    // outlive the reading.
    StartTerms(fieldType, std::string_view());
    pieces_ = &pieces;
}

bool CharByCharTermReader::refill(std::size_t count) {
    // Loops because one piece may be too short or empty. After the last piece pieces_ becomes
    // null, so the source is not asked again, and unread bytes stay in the buffer.
    while (buffer_.size() - pos_ < count) {
        if (pieces_ == nullptr) return false;
        std::string piece;
        if (!pieces_->nextPiece(piece)) {
            pieces_ = nullptr;
            return false;
        }
        buffer_.erase(0, pos_);
        pos_ = 0;
        buffer_ += piece;
    }
    return true;
}

namespace {
// A NUL byte reads as a blank.
inline int CharAt(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    return c == 0 ? ' ' : c;
}
}  // namespace

inline int CharByCharTermReader::cur() {
    if (pos_ < buffer_.size() || (pieces_ != nullptr && refill(1))) return CharAt(buffer_, pos_);
    return kEnd;
}

inline int CharByCharTermReader::peek() {
    if (pos_ + 1 < buffer_.size() || (pieces_ != nullptr && refill(2)))
        return CharAt(buffer_, pos_ + 1);
    return kEnd;
}

inline void CharByCharTermReader::advance() {
    // Does nothing at the end, which keeps pos_ within the buffer and the subtraction in refill
    // from wrapping.
    if (pos_ < buffer_.size() || (pieces_ != nullptr && refill(1))) ++pos_;
}

inline bool CharByCharTermReader::atRange() {
    return cur() == '.' && peek() == '.';
}

bool CharByCharTermReader::NextTerm() {
    term_.clear();
    op_ = TermOperator::None;
    if (kind_ == TermKind::None) return false;

    // One operator, skipping what cannot start a term.
    for (int c = cur(); c != kEnd; c = cur()) {
        if (c == '<') {
            advance();
            op_ = TermOperator::Less;
            if (cur() == '>') {
                advance();
                op_ = TermOperator::NotEqual;
            }
            break;
        }
        if (c == '>' || c == '=') {
            advance();
            op_ = c == '>' ? TermOperator::Greater : TermOperator::Equal;
            break;
        }
        // A minus or a point may begin a number, so both stop the skipping whatever the map says.
        if (c == '-' || c == '.' || IndexHeadMap[c] != ' ') break;
        advance();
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
    while (cur() == ' ') advance();
    // A range mark replaces an operator read before the term: "1..9" gives 1 with Range, then 9
    // with None.
    if (atRange()) {
        advance();
        advance();
        op_ = TermOperator::Range;
    }
    return true;
}

bool CharByCharTermReader::readWord() {
    while (cur() != kEnd && IndexHeadMap[cur()] == ' ') advance();
    if (cur() == kEnd) return false;
    int previous = cur();
    term_.push_back(static_cast<char>(IndexHeadMap[previous]));
    advance();
    for (int c = cur(); c != kEnd; c = cur()) {
        char keep = 0;
        if (c == ',' || c == '.' || c == ':') {
            // Inside a number such as 1,000.50 or 12:30; a "," is dropped.
            if (!IsDigit(previous) || !IsDigit(peek())) break;
            keep = c == ',' ? 0 : static_cast<char>(c);
        } else {
            keep = static_cast<char>(IndexTailMap[c]);
            if (keep == ' ') break;
        }
        // Characters past the limit are still consumed, so the rest of a long word does not come
        // back as another term.
        if (keep != 0 && term_.size() < kWordLength) term_.push_back(keep);
        previous = c;
        advance();
    }
    auto trailing = [](char c) { return c == '&' || c == '\'' || c == '-' || c == '/'; };
    while (!term_.empty() && trailing(term_.back())) term_.pop_back();
    return !term_.empty();
}

// Reads up to the end or a range mark and passes over other characters, so "1,800 kg" is 1800. A
// minus counts only before the first digit.
bool CharByCharTermReader::readNumber() {
    bool negative = false, point = false, anyDigit = false;
    std::string digits;  // integer digits without leading zeros, then fraction digits
    std::size_t integerDigits = 0;
    for (int c = cur(); c != kEnd && !atRange(); c = cur()) {
        if (IsDigit(c)) {
            anyDigit = true;
            if (point) {
                if (digits.size() < kNumberDigits) digits.push_back(static_cast<char>(c));
            } else if (c != '0' || integerDigits > 0) {
                // Past the limit neither digits nor integerDigits grows, so integerDigits stays
                // within the size of digits.
                if (digits.size() < kNumberDigits) {
                    digits.push_back(static_cast<char>(c));
                    ++integerDigits;
                }
            }
        } else if (c == '-') {
            if (!anyDigit) negative = true;
        } else if (c == '.') {
            point = true;
        }
        advance();
    }
    if (!anyDigit) return false;
    while (digits.size() > integerDigits && digits.back() == '0') digits.pop_back();
    term_ = EncodeNumber(negative, digits, integerDigits);
    return true;
}

bool CharByCharTermReader::readDate() {
    long numbers[3] = {0, 0, 0};
    int digitCount[3] = {0, 0, 0};
    int count = 0, separators = 0;
    // Up to three numbers; a run of other characters after a number is a
    // separator, also after the last one ("7/4/" and "7/4 " are dates).
    while (count < 3) {
        bool skipped = false;
        while (cur() != kEnd && !IsDigit(cur()) && !atRange()) {
            advance();
            skipped = true;
        }
        if (skipped && count > 0) ++separators;
        if (cur() == kEnd || atRange()) break;
        for (int c = cur(); IsDigit(c); c = cur()) {
            // Growth stops once the number exceeds kLastYear, so a long run of digits cannot
            // overflow and an oversized year is still rejected below.
            if (numbers[count] <= kLastYear) numbers[count] = numbers[count] * 10 + (c - '0');
            ++digitCount[count];
            advance();
        }
        ++count;
    }
    if (separators < 2) return false;
    // A month or day out of range becomes 0 and the date is kept.
    long month = numbers[0] > 12 ? 0 : numbers[0];
    long day = numbers[1] > 31 ? 0 : numbers[1];
    long year = numbers[2];
    if (year < 100 && digitCount[2] == 2) year += 1900;
    if (year > kLastYear) return false;  // its century does not fit a byte
    // Packs century, year, month and day from high bits to low, so byte order is date order:
    // 12/25/1999 gives 19, 99 * 2 + 1 = 199 and 4 * 32 + 25 = 153.
    term_.push_back(static_cast<char>(year / 100));
    term_.push_back(static_cast<char>((year % 100) * 2 + month / 8));
    term_.push_back(static_cast<char>((month % 8) * 32 + day));
    return true;
}

}  // namespace vellumar
