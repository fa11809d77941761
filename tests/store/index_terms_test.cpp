/*
 * Pins down how a field value becomes index terms: which words, number codes and date codes it
 * yields, with which operators, and how codes turn back into text. Most values go through a helper
 * that starts a TermReader and drains it into a list, while Pieces feeds the same reader in
 * fragments. Fixed tables state the exact bytes, and the ordering tests check that comparing codes
 * byte by byte gives numeric or calendar order. Two random tests then compare separate paths to
 * the same result: the reader against a character-by-character twin, and normalising from a string
 * against normalising from pieces.
 */
#include "store/index_terms.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "term_reader_twin.h"

namespace vellumar {
namespace {

// These stand for the three kinds of term. By the table in KindByFieldType, type 11 also reads as
// words, 4 and 12 as numbers and 13 as dates.
constexpr int kText = 1, kNumber = 2, kDate = 3;

struct Term {
    // A comparison belongs to the term after it, a range to the term before the dots: "<smith"
    // puts Less on Smith, while "adams..baker" puts Range on Adams and None on Baker.
    TermOperator op;
    std::string bytes;
    bool operator==(const Term&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Term& t) {
    os << "{op " << static_cast<int>(t.op) << ",";
    // Going through unsigned char keeps bytes from 0x80 up from printing as negative ints, and
    // std::dec puts the stream back for whatever is printed next.
    for (unsigned char c : t.bytes) os << ' ' << std::hex << static_cast<int>(c) << std::dec;
    return os << "}";
}

std::vector<Term> Terms(int type, std::string_view value) {
    TermReader reader;
    reader.StartTerms(type, value);
    std::vector<Term> terms;
    while (reader.NextTerm()) terms.push_back({reader.op(), reader.term()});
    return terms;
}

// The single term of a value, without operator; empty when there is none.
std::string One(int type, std::string_view value) {
    const std::vector<Term> t = Terms(type, value);
    // Several terms, or a single one with an operator, also give the empty string, so a comparison
    // with an expected code fails for them too.
    return t.size() == 1 && t[0].op == TermOperator::None ? t[0].bytes : std::string();
}

class Pieces : public TermPieces {
  public:
    explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    // Only the return value tells the end: an empty piece still returns true and the reader has to
    // carry on after it. The pieces are used up by reading, so each reader needs a new object.
    bool nextPiece(std::string& piece) override {
        if (next_ == pieces_.size()) return false;
        piece = pieces_[next_++];
        return true;
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

constexpr TermOperator kNone = TermOperator::None;

TEST(Terms, KindByFieldType) {
    const TermKind expected[16] = {
        TermKind::None,   TermKind::Words, TermKind::Number, TermKind::Date,
        TermKind::Number, TermKind::None,  TermKind::None,   TermKind::None,
        TermKind::None,   TermKind::None,  TermKind::None,   TermKind::Words,
        TermKind::Number, TermKind::Date,  TermKind::None,   TermKind::None};
    for (int type = 0; type < 16; ++type) EXPECT_EQ(TermKindOf(type), expected[type]) << type;
    // A type without a term kind yields nothing even when the value holds digits and words.
    EXPECT_TRUE(Terms(5, "12 words").empty());
}

TEST(Terms, CharacterMaps) {
    struct Case {
        unsigned char c, head, tail;
    };
    // The head map applies to the first character of a word and the tail map to the rest; a blank
    // means the character can't stand there. So "&" can't begin a word but may occur inside one,
    // and 0x83 becomes a plain A at the head but stays 0x83 later, which files "\x83ge" as Age.
    const Case cases[] = {
        {'a', 'A', 'a'},    {'Z', 'Z', 'z'},    {'7', '7', '7'},    {'&', ' ', '&'},
        {'\'', ' ', '\''},  {'-', ' ', '-'},    {'/', ' ', '/'},    {'!', ' ', ' '},
        {0x00, 0x00, 0x00}, {0x80, 0x80, 0x87}, {0x87, 0x80, 0x87}, {0x81, 0x9A, 0x81},
        {0x9A, 0x9A, 0x81}, {0x82, 0x90, 0x82}, {0x90, 0x90, 0x82}, {0x83, 'A', 0x83},
        {0x85, 'A', 0x85},  {0xA0, 'A', 0xA0},  {0xA6, 'A', 0xA6},  {0x8A, 'E', 0x8A},
        {0x8B, 'I', 0x8B},  {0xA1, 'I', 0xA1},  {0x93, 'O', 0x93},  {0xA7, 'O', 0xA7},
        {0x96, 'U', 0x96},  {0xA3, 'U', 0xA3},  {0x98, 'Y', 0x98},  {0x91, 0x92, 0x91},
        {0x92, 0x92, 0x91}, {0xA4, 0xA5, 0xA4}, {0xA5, 0xA5, 0xA4}, {0x8E, 0x8E, 0x84},
        {0x8F, 0x8F, 0x86}, {0x99, 0x99, 0x94}, {0xE1, ' ', ' '},   {0xC4, ' ', ' '},
        {0x9B, ' ', ' '},   {0xA8, ' ', ' '},   {0x7F, ' ', ' '},   {0x11, ' ', ' '},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(IndexHeadMap[k.c], k.head) << std::hex << int(k.c);
        EXPECT_EQ(IndexTailMap[k.c], k.tail) << std::hex << int(k.c);
    }
    // Characters kept or mapped (not blank, not NUL): 97 for a first letter, 101 after it.
    auto counted = [](const std::array<std::uint8_t, 256>& map) {
        int n = 0;
        for (std::uint8_t v : map) n += v != ' ' && v != 0;
        return n;
    };
    EXPECT_EQ(counted(IndexHeadMap), 97);
    // The four extra characters match & ' - and /, which the cases above keep in the tail map
    // only.
    EXPECT_EQ(counted(IndexTailMap), 101);
}

TEST(Terms, Words) {
    // Between digits a comma is dropped and a dot or colon kept, so "1,000.50" is one word, while
    // "a.b" splits in two. What follows the 20th character of a long word is skipped, not filed as
    // a word of its own. Some literals are broken up because a hex escape takes in every hex digit
    // after it: "\x90" followed directly by "cole" would swallow the c.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Hello, World!", {"Hello", "World"}},
        {"SMITH smith Smith", {"Smith", "Smith", "Smith"}},
        {"3.14", {"3.14"}},
        {"rock-", {"Rock"}},
        {"1,000.50 at 12:30", {"1000.50", "At", "12:30"}},
        {"a.b 1. ,2", {"A", "B", "1", "2"}},
        {"AT&T O'Brien's and/or", {"At&t", "O'brien's", "And/or"}},
        {"abcdefghijklmnopqrstuvwxyz", {"Abcdefghijklmnopqrst"}},
        {"abcdefghijklmnopqrs-tuv", {"Abcdefghijklmnopqrs"}},  // cut at 20, then the "-" goes
        {std::string("ab\0cd", 5), {"Ab", "Cd"}},
        {"\x82lan \x90"
         "COLE \x83ge \xA5"
         "and\xA3 \x98"
         "es",
         {"\x90lan",
          "\x90"
          "cole",
          "Age",
          "\xA5"
          "and\xA3",
          "Yes"}},
        {"\x80"
         "A stra\xE1"
         "e",
         {"\x80"
          "a",
          "Stra", "E"}},
        {"  --- /// ...  ", {}},
        {"", {}},
    };
    for (const auto& [value, words] : cases) {
        std::vector<Term> expected;
        for (const std::string& w : words) expected.push_back({kNone, w});
        EXPECT_EQ(Terms(kText, value), expected) << value;
    }
}

TEST(Terms, Operators) {
    // An operator also ends the word before it, as in "a<b". A range with nothing after the dots,
    // "100..", still gives its first term the Range operator, and no second term follows.
    const std::pair<std::pair<int, std::string>, std::vector<Term>> cases[] = {
        {{kText, "<smith"}, {{TermOperator::Less, "Smith"}}},
        {{kText, "> smith"}, {{TermOperator::Greater, "Smith"}}},
        {{kText, "=smi"}, {{TermOperator::Equal, "Smi"}}},
        {{kText, "<>smith"}, {{TermOperator::NotEqual, "Smith"}}},
        {{kText, "adams..baker"}, {{TermOperator::Range, "Adams"}, {kNone, "Baker"}}},
        {{kText, "adams .. baker"}, {{TermOperator::Range, "Adams"}, {kNone, "Baker"}}},
        {{kText, "a<b"}, {{kNone, "A"}, {TermOperator::Less, "B"}}},
        {{kNumber, "<100"}, {{TermOperator::Less, "\x83\x21\x10"}}},
        {{kNumber, "100..200"}, {{TermOperator::Range, "\x83\x21\x10"}, {kNone, "\x83\x31\x10"}}},
        {{kNumber, "100.."}, {{TermOperator::Range, "\x83\x21\x10"}}},
        {{kDate, "1/1/85..12/31/85"},
         {{TermOperator::Range, "\x13\xAA\x21"}, {kNone, "\x13\xAB\x9F"}}},
        {{kDate, ">7/4/85"}, {{TermOperator::Greater, "\x13\xAA\xE4"}}},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Terms(input.first, input.second), expected) << input.second;
}

TEST(Terms, NumberCodes) {
    // The first byte is 0x80 plus the count of integer digits. Each digit follows plus one in half
    // a byte, so that a digit 0 differs from the 0 that fills an odd last half; zeros ending the
    // fraction are dropped. A negative number has all its bits inverted: 5 is 0x81 0x60, so -5 is
    // 0x7E 0x9F.
    const std::pair<std::string, std::string> cases[] = {
        {"1,000.50", "\x84\x21\x11\x60"},
        {"007", "\x81\x80"},
        {"0", "\x80"},
        {"0.000", "\x80"},
        {"-0", "\x80"},  // zero has one code, whatever its sign
        {"-5", "\x7E\x9F"},
        {"-4.5", "\x7E\xA9\xFF"},
        {".5", "\x80\x60"},
        {"$ 1,234", "\x84\x23\x45"},
        {"12-5", "\x83\x23\x60"},  // a "-" after the first digit is skipped
        {"1.2.3", "\x81\x23\x40"},
        {"- 7", "\x7E\x7F"},
        {"total: 42 units", "\x82\x53"},
    };
    for (const auto& [value, code] : cases) EXPECT_EQ(One(kNumber, value), code) << value;
    // A value without a digit has no term at all, unlike "0", which has the code 0x80.
    EXPECT_TRUE(Terms(kNumber, "none here").empty());
    EXPECT_TRUE(Terms(kNumber, "-.").empty());
    EXPECT_TRUE(Terms(kNumber, "").empty());
    // 120 integer digits: the exponent byte stops at 0xE3.
    EXPECT_EQ(static_cast<unsigned char>(One(kNumber, std::string(120, '9'))[0]), 0xE3);
}

TEST(Terms, NumberCodesSortInNumericOrder) {
    // The closing 0xFF of some negative codes matters here. -1.2 is 0x7E 0xDC 0xFF and -1.25 is
    // 0x7E 0xDC 0x9F; without the 0xFF the first would be a prefix of the second and sort before
    // it, although it is the larger number.
    const char* sorted[] = {"-1000", "-10.5", "-10",   "-5",    "-4.5", "-1.25", "-1.2", "-1.05",
                            "-1",    "-0.5",  "-0.05", "0",     "0.05", "0.5",   "1",    "1.05",
                            "1.2",   "1.25",  "10",    "99.99", "100",  "1000.5"};
    // Neighbours are enough, since the order is transitive. std::string compares its bytes as
    // unsigned, which codes on both sides of 0x80 depend on.
    for (std::size_t i = 0; i + 1 < std::size(sorted); ++i)
        EXPECT_LT(One(kNumber, sorted[i]), One(kNumber, sorted[i + 1]))
            << sorted[i] << " < " << sorted[i + 1];
    // The way back has to give the same text, so the list holds numbers in their shortest form:
    // "1000.5" and not "1000.50", and "0.05" with its leading zero.
    for (const char* text : sorted) EXPECT_EQ(TermToNumberText(One(kNumber, text)), text);
}

TEST(Terms, NumberText) {
    // A first byte below 0x80 means a negative number, whose bits are inverted before the digits
    // are read. In "\x80\x16" there are no integer digits and the halves 1 and 6 stand for 0 and
    // 5, hence 0.05. An empty term gives empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"\x80", "0"},
        {"\x84\x21\x11\x60", "1000.5"},
        {"\x7E\xA9\xFF", "-4.5"},
        {"\x80\x16", "0.05"},
        {"\x81\x80", "7"},
        {"", ""},
    };
    for (const auto& [term, text] : cases) EXPECT_EQ(TermToNumberText(term), text);
}

TEST(Terms, DateCodes) {
    // The first byte is the century, then come 7 bits of year, 4 of month and 5 of day. 12/25/1985
    // is 0x13, then 1010101 1100 11001, which is 0xAB 0x99. Codes that contain a zero byte are
    // built with an explicit length, because a string made from a bare literal would end at that
    // byte.
    const std::pair<std::string, std::string> cases[] = {
        {"7/4/85", "\x13\xAA\xE4"},
        {"07/04/1985", "\x13\xAA\xE4"},
        {"7-4-85", "\x13\xAA\xE4"},
        {" 7 4 85 ", "\x13\xAA\xE4"},
        {"12/25/1985", "\x13\xAB\x99"},
        {"13/4/85", std::string("\x13\xAA\x04", 3)},  // month 13 counts as 0
        {"7/32/85", "\x13\xAA\xE0"},                  // day 32 counts as 0
        {"7/4/05", "\x13\x0A\xE4"},                   // two digits: 1905
        {"7/4/5", std::string("\x00\x0A\xE4", 3)},    // one digit: the year 5
        {"7/4/2001", "\x14\x02\xE4"},
        // Two separators make a date, the second may end it: the year 0.
        {"7/4/", std::string("\x00\x00\xE4", 3)},
        {"7/4 ", std::string("\x00\x00\xE4", 3)},
        {"7/4/ ", std::string("\x00\x00\xE4", 3)},
    };
    for (const auto& [value, code] : cases) EXPECT_EQ(One(kDate, value), code) << value;
    // One separator is not enough, and a blank before the first digit doesn't count as one: " 7/4"
    // gives nothing, while "7/4 " above is a date. A year of five digits gives no term either.
    for (const char* none : {"7/4", " 7/4", "7", "7/", "no date", "", "1/1/99999"})
        EXPECT_TRUE(Terms(kDate, none).empty()) << none;

    // Month and day come first in the text but last in the code, so 12/31/1899 (century byte 0x12)
    // sorts before 1/1/1900 (0x13).
    const char* sorted[] = {"12/31/1899", "1/1/1900",   "7/4/1985", "7/5/1985",
                            "8/1/1985",   "12/25/1985", "1/1/2000"};
    for (std::size_t i = 0; i + 1 < std::size(sorted); ++i)
        EXPECT_LT(One(kDate, sorted[i]), One(kDate, sorted[i + 1])) << sorted[i];
}

TEST(Terms, DateText) {
    // The year 1985 shows as two digits, 1900 and 2001 in full. A term that isn't three bytes long
    // is no date code and comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"\x13\xAA\xE4", "07/04/85"},
        {"\x14\x02\xE4", "07/04/2001"},
        {std::string("\x13\x00\x24", 3), "01/04/1900"},
        {"\x13\xAB\x99", "12/25/85"},
        {"ab", "ab"},
        {"abcd", "abcd"},
    };
    for (const auto& [term, text] : cases) EXPECT_EQ(TermToDateText(term), text);
}

TEST(Terms, ValueReadPieceByPiece) {
    struct Case {
        int type;
        std::vector<std::string> pieces;
        std::vector<std::string> terms;
    };
    // A word, number or date runs on over the end of a piece, and an empty piece doesn't break it.
    // "end" and "next" are two words only because of the 0x11 between them.
    const Case cases[] = {
        {kText, {"Hel", "", "lo wor", "ld"}, {"Hello", "World"}},
        {kText, {"1", ",", "000 end\x11", "next"}, {"1000", "End", "Next"}},
        {kNumber, {"-1,2", "34.5"}, {"\x7B\xDC\xBA\x9F"}},
        {kDate, {"7/", "4/8", "5"}, {"\x13\xAA\xE4"}},
        {kText, {}, {}},
    };
    for (const Case& c : cases) {
        Pieces pieces(c.pieces);
        TermReader reader;
        reader.StartTerms(c.type, pieces);
        std::vector<std::string> terms;
        while (reader.NextTerm()) terms.push_back(reader.term());
        EXPECT_EQ(terms, c.terms);
    }
}

// The reader gives the terms and operators the character-by-character reader
// it replaced gave, whether it copies the value, reads it in place or gets it
// in pieces: random values of every term kind over the characters that
// matter (digits with their separators, signs, operators, two dots, NUL,
// words with the characters they may hold, accented and other high
// characters), with runs long enough to pass the word length, the number of
// digits a term holds and the largest year.
TEST(Terms, ReaderAgreesWithTheCharacterByCharacterReader) {
    // The NUL is added as a character of its own, because a string built from a literal stops at
    // the first one.
    const std::string alphabet = std::string("aZq9 0 1,.:-/&'<>=!\x11") + '\0' +
                                 "\x80\x87\x8e\x9a\xa4\xa5\xe1\xff";
    // The fixed seed lets a failing value come back on the next run.
    std::mt19937 rng(2026);
    int terms = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        // This counts steps, not characters: one step may add a run of up to 600 digits or 24
        // letters. Three digit runs in four stay at 8 or fewer, so ordinary numbers and years come
        // up as well.
        for (unsigned length = rng() % 24; length > 0; --length) {
            switch (rng() % 10) {
                case 0: text.append(1 + rng() % (rng() % 4 ? 8 : 600), static_cast<char>('0' + rng() % 10)); break;
                case 1: text.append(rng() % 25, 'w'); break;
                case 2: text += "..";  break;
                default: text.push_back(alphabet[rng() % alphabet.size()]);
            }
        }
        // Types 4 and 13 reach the number and date rules through a second type, and 5 checks that
        // all readers agree on giving nothing.
        for (const int type : {kText, kNumber, kDate, 4, 13, 5}) {
            CharByCharTermReader twin;
            twin.StartTerms(type, text);
            std::vector<Term> want;
            while (twin.NextTerm()) want.push_back({twin.op(), twin.term()});
            terms += static_cast<int>(want.size());

            TermReader copied, inPlace, pieced;
            // The temporary string is gone after this statement, so the reader can't depend on the
            // caller's text while it is drained below.
            copied.StartTerms(type, std::string(text));
            // This reader works on text itself, which therefore has to stay alive and unchanged
            // until the last term is read.
            inPlace.StartTermsIn(type, text);
            std::vector<std::string> cut;
            for (std::size_t at = 0; at < text.size();) {
                // Pieces of 0 to 3 characters cut through words, numbers and pairs of dots. A
                // length of 0 adds an empty piece and leaves the position where it was.
                const std::size_t n = std::min<std::size_t>(rng() % 4, text.size() - at);
                cut.push_back(text.substr(at, n));
                at += n;
            }
            Pieces pieces(cut);
            pieced.StartTerms(type, pieces);
            for (TermReader* reader : {&copied, &inPlace, &pieced}) {
                std::vector<Term> got;
                while (reader->NextTerm()) got.push_back({reader->op(), reader->term()});
                ASSERT_EQ(got, want) << "type " << type << " text " << ::testing::PrintToString(text);
            }
        }
    }
    EXPECT_GT(terms, 20000);  // the values yield terms of every kind, not just none
}

TEST(Terms, NormaliseValue) {
    // The limit counts one more than the characters returned: 9 allows "Hello Wo", which is 8.
    // With 7 the sixth character would be the blank after Hello, so it is left off. Operators
    // vanish from normalised text, and a number or date becomes its code.
    const std::pair<std::pair<int, std::size_t>, std::pair<std::string, std::string>> cases[] = {
        {{kText, 40}, {"  hello,  WORLD! ", "Hello World"}},
        {{kText, 9}, {"hello world", "Hello Wo"}},  // at most 8 characters
        {{kText, 7}, {"hello world", "Hello"}},     // no room after the blank
        {{kText, 4}, {"hello", "Hel"}},
        {{kText, 40}, {"<smith..jones", "Smith Jones"}},
        {{kNumber, 40}, {"1,000.50", "\x84\x21\x11\x60"}},
        {{kDate, 40}, {"7/4/85", "\x13\xAA\xE4"}},
        {{5, 40}, {"1,000", ""}},
    };
    for (const auto& [args, io] : cases)
        EXPECT_EQ(NormaliseValue(args.first, io.first, args.second), io.second) << io.first;
    Pieces pieces({"big ", "apple"});
    EXPECT_EQ(NormaliseValue(kText, pieces, 60), "Big Apple");
}

// A text value normalised from a string (read straight from it) and piece by
// piece (through the term reader) gives the same, on random texts of the
// characters that matter to words: separators, digits with , . and :, the
// characters a word may hold but not end with, operators, NUL, accented and
// other high characters, and words longer than 20 characters.
TEST(Terms, NormalisedTextTheSameStraightAndPieceByPiece) {
    const std::string alphabet =
        std::string("aZ9 0,.:-&'/<>=!") + '\0' + "\x80\x87\x8e\x9a\xa4\xa5\xe1";
    std::mt19937 rng(1989);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (unsigned length = rng() % 30; length > 0; --length) {
            if (rng() % 8 == 0) {
                text.append(rng() % 25, 'q');  // a long word
            } else {
                text.push_back(alphabet[rng() % alphabet.size()]);
            }
        }
        // The small limits cut inside the first words or right after a blank, where the two paths
        // have to stop at the same character.
        for (std::size_t max : {0, 1, 2, 5, 9, 40, 60}) {
            // Made anew for each limit, since normalising reads the pieces to their end.
            Pieces pieces({text});
            ASSERT_EQ(NormaliseValue(kText, text, max), NormaliseValue(kText, pieces, max))
                << testing::PrintToString(text) << " max " << max;
        }
    }
}

}  // namespace
}  // namespace vellumar
