// The readers of the four text formats on small sources: quoting, pieces of
// long values, headers, deleted records, number forms and continuations,
// with the files other tools write.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "interchange/import_formats.h"

namespace vellumar::test {
namespace {

// Hands out its bytes at most `chunk` at a time, as a pipe may.
class ChunkReader : public ByteReader {
  public:
    ChunkReader(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t k = std::min({n, chunk_, bytes_.size() - at_});
        bytes_.copy(buf, k, at_);
        at_ += k;
        return k;
    }
    bool failed() const override { return false; }

  private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// Every record as its values; a value of pieces as its parts joined with "|".
// With a chunk the source comes in reads of at most that many bytes.
template <class Reader>
std::vector<std::vector<std::string>> Read(const std::string& bytes, bool header = false,
                                           bool* headerOk = nullptr, std::size_t chunk = 0) {
    StringByteReader whole(bytes);
    ChunkReader pieces(bytes, chunk);
    SourceBytes in(chunk ? static_cast<ByteReader&>(pieces) : whole);
    Reader reader(in);
    if constexpr (requires { reader.ReadHeader(); }) {
        const bool ok = reader.ReadHeader();
        if (headerOk) *headerOk = ok;
        if (!ok) return {};
    }
    (void)header;
    std::vector<std::vector<std::string>> out;
    std::vector<ImportValue> values;
    while (reader.NextRecord(values)) {
        std::vector<std::string> row;
        for (const ImportValue& v : values) {
            std::string joined;
            for (const std::string& p : v.parts) joined += (joined.empty() ? "" : "|") + p;
            row.push_back(joined);
        }
        out.push_back(std::move(row));
    }
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(AsciiReaderTest, QuotingAndRecordEnds) {
    const struct {
        const char* name;
        std::string bytes;
        Rows rows;
    } cases[] = {
        {"comma inside double quotes", "1,\"Smith, J.\",3\r\n", {{"1", "Smith, J.", "3"}}},
        {"single quotes end at the second quote", "'It''s',2\r\n", {{"It", "2"}}},
        {"no line end at the end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"doubled quote is one quote", "\"say \"\"hi\"\"\",\"\",x\n", {{"say \"hi\"", "", "x"}}},
        {"byte order mark", "\xEF\xBB\xBFname,age\n", {{"name", "age"}}},
        {"line ends inside quotes become hard returns", "\"one\r\ntwo\",3\n",
         {{"one\x11|two", "3"}}},
        {"unclosed single quote is text", "'tis,x\n", {{"'tis", "x"}}},
        {"blanks and empty lines", "  a  , b \r\n\r\n\r\n  c\r\n", {{"a", "b"}, {"c"}}},
        {"text after a closing quote is dropped", "\"a\"bc,d\n", {{"a", "d"}}},
        {"1A ends the file", "a\r\n\x1A" "b\r\n", {{"a"}}},
        {"trailing comma gives an empty value", "a,\n", {{"a", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read<AsciiReader>(c.bytes), c.rows);
        // The same records when the bytes come a few at a time.
        EXPECT_EQ(Read<AsciiReader>(c.bytes, false, nullptr, 1), c.rows);
        EXPECT_EQ(Read<AsciiReader>(c.bytes, false, nullptr, 2), c.rows);
    }
}

TEST(AsciiReaderTest, ValuesFilledInPlaceStartAfresh) {
    // The values of one record are filled into those of the record before:
    // a long value, a value and an empty one give way to direct, empty and
    // missing ones.
    StringByteReader raw(std::string(300, 'x') + ",b,\n" + "c,,\n" + "d\n");
    SourceBytes in(raw);
    AsciiReader reader(in);
    std::vector<ImportValue> values;
    ASSERT_TRUE(reader.NextRecord(values));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_TRUE(values[0].pieces);
    ASSERT_TRUE(reader.NextRecord(values));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_FALSE(values[0].pieces);
    EXPECT_EQ(values[0].parts, std::vector<std::string>{"c"});
    EXPECT_TRUE(values[1].Empty());
    EXPECT_TRUE(values[2].Empty());
    ASSERT_TRUE(reader.NextRecord(values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].parts, std::vector<std::string>{"d"});
    EXPECT_FALSE(reader.NextRecord(values));
    EXPECT_TRUE(values.empty());
}

TEST(AsciiReaderTest, LongValuesBecomePiecesOf240) {
    StringByteReader raw(std::string(600, 'x') + "\n");
    SourceBytes in(raw);
    AsciiReader reader(in);
    std::vector<ImportValue> values;
    ASSERT_TRUE(reader.NextRecord(values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(values[0].pieces);
    ASSERT_EQ(values[0].parts.size(), 3u);
    EXPECT_EQ(values[0].parts[0].size(), 240u);
    EXPECT_EQ(values[0].parts[1].size(), 240u);
    EXPECT_EQ(values[0].parts[2].size(), 120u);

    // A value of exactly 240 characters is stored directly.
    const ImportValue direct = BufferedValue(std::string(240, 'y'));
    EXPECT_FALSE(direct.pieces);
    EXPECT_EQ(direct.parts, std::vector<std::string>{std::string(240, 'y')});
    // A hard return ends its piece; an empty last piece is not kept.
    const ImportValue lines = BufferedValue("ab\x11");
    EXPECT_TRUE(lines.pieces);
    EXPECT_EQ(lines.parts, std::vector<std::string>{"ab\x11"});
}

TEST(TollanderReaderTest, ValuesAndContinuations) {
    const struct {
        const char* name;
        std::string bytes;
        Rows rows;
    } cases[] = {
        {"record ends with a separator", "a\\b\\\r\n", {{"a", "b", ""}}},
        {"continued value", "ab&\r\n\ncd\\e\\\r\n", {{"abcd", "e", ""}}},
        {"ampersand inside a value", "a&b\\\r\n", {{"a&b", ""}}},
        {"trailing blanks cut", "a  \\ b\r\n", {{"a", " b"}}},
        {"several records", "1\\\r\n2\\\r\n", {{"1", ""}, {"2", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read<TollanderReader>(c.bytes), c.rows);
        EXPECT_EQ(Read<TollanderReader>(c.bytes, false, nullptr, 1), c.rows);
    }
}

std::string DBaseFile(const std::vector<std::string>& records) {
    std::string f = "\x02";
    f += std::string("\x03\x00\x0c\x18\x7e\x0a\x00", 7);
    auto descriptor = [&](const char* name, char type, int width) {
        std::string d(name);
        d.resize(11, '\0');
        d += type;
        d += static_cast<char>(width);
        d += std::string(3, '\0');
        f += d;
    };
    descriptor("NAME", 'C', 5);
    descriptor("AMOUNT", 'N', 4);
    f += '\x0D';
    f += std::string(29 * 16 + 15, '\0');
    f += '\0';
    for (const std::string& r : records) f += r;
    f += '\x1A';
    return f;
}

TEST(DBaseReaderTest, RecordsDeletedRecordsAndTheHeaderTest) {
    bool ok = false;
    EXPECT_EQ(Read<DBaseReader>(DBaseFile({" Ann    12", "*Bob    99", " Cy   -3.5"}), true, &ok),
              (Rows{{"Ann", "12"}, {"Cy", "-3.5"}}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read<DBaseReader>(DBaseFile({" Ann    12", "*Bob    99"}), true, &ok, 3),
              (Rows{{"Ann", "12"}}));

    std::string version3 = DBaseFile({});
    version3[0] = '\x03';
    Read<DBaseReader>(version3, true, &ok);
    EXPECT_FALSE(ok);
    std::string badType = DBaseFile({});
    badType[8 + 11] = 'D';
    Read<DBaseReader>(badType, true, &ok);
    EXPECT_FALSE(ok);
    std::string badName = DBaseFile({});
    badName[8] = '~';
    Read<DBaseReader>(badName, true, &ok);
    EXPECT_FALSE(ok);
    Read<DBaseReader>(std::string("\x02\x00", 2), true, &ok);
    EXPECT_FALSE(ok);
}

TEST(DifReaderTest, NumbersInEveryForm) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"1.5E2", "150."},     {"12.500E-1", "1.25"}, {"5e-3", ".005"},
                 {"-2.5E+1", "-25."},   {"1234.50", "1234.50"}, {"100", "100"},
                 {"7E0", "7"},          {"1E251", "??????????"}, {"", ""},
                 {" 42 ", "42"},        {"0E5", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DifNumber(c.in), c.out);
    }
    EXPECT_EQ(DifString("  \"say \"\"hi\"\"\"  "), "say \"hi\"");
    EXPECT_EQ(DifString("plain  "), "plain");
    EXPECT_EQ(DifString("\"" + std::string(300, 'x') + "\"").size(), 255u);
}

TEST(DifReaderTest, RecordsFromOurFilesAndOthers) {
    const std::string ours =
        "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,2\r\n\"\"\r\nTUPLES\r\n0,2\r\n\"\"\r\nDATA\r\n0,0\r\n"
        "\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"Ann\"\r\n0,1.5E2\r\nV\r\n-1,0\r\nBOT\r\n1,0\r\n\"\"\r\n"
        "0,-3\r\nV\r\n-1,0\r\nEOD\r\n";
    bool ok = false;
    EXPECT_EQ(Read<DifReader>(ours, true, &ok), (Rows{{"Ann", "150."}, {"", "-3"}}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read<DifReader>(ours, true, &ok, 1), (Rows{{"Ann", "150."}, {"", "-3"}}));

    // Line feeds only, a title in the TABLE item, the row count in VECTORS,
    // a logical value and a record longer than VECTORS.
    const std::string theirs =
        "TABLE\n0,1\n\"EXCEL\"\nVECTORS\n0,1\n\"\"\nTUPLES\n0,3\n\"\"\nDATA\n0,0\n\"\"\n"
        "-1,0\nBOT\n1,0\n\"a\"\n1,0\n\"b\"\n0,1\nTRUE\n-1,0\nEOD\n";
    EXPECT_EQ(Read<DifReader>(theirs, true, &ok), (Rows{{"a", "b", "1"}}));
    EXPECT_TRUE(ok);

    Read<DifReader>("TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n", true, &ok);
    EXPECT_FALSE(ok);  // the file ends in the header
    Read<DifReader>("TABLES\r\n0,1\r\n", true, &ok);
    EXPECT_FALSE(ok);
}

// A NUL byte in a number line or an indicator is dropped from the value, so
// the reader tells it per record: from the record's BOT item up to the item
// that ends it, and no further.
TEST(DifReaderTest, ARecordWhoseItemsHeldANulByteSaysSo) {
    using namespace std::string_literals;
    const std::string bytes =
        "TABLE\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n"
        "-1,0\r\nBOT\r\n0,4\0" "1\r\nV\r\n"       // in the number line
        "-1,0\r\nBOT\r\n0,7\r\nV\0\r\n"           // in the indicator
        "-1,0\r\nBOT\r\n0,8\r\nV\r\n"              // none
        "-1\0,0\r\nBOT\r\n0,9\r\nV\r\n"           // in its BOT item
        "-1,0\r\nBOT\r\n1,0\r\n\"a\0\"\r\n"       // in a string, kept in the value
        "-1,0\r\nBOT\r\n0,5\r\nV\r\n-1,0\r\nEOD\r\n"s;
    StringByteReader raw(bytes);
    SourceBytes in(raw);
    DifReader reader(in);
    ASSERT_TRUE(reader.ReadHeader());
    std::vector<ImportValue> values;
    std::vector<std::string> got;
    std::vector<bool> held;
    while (reader.NextRecord(values)) {
        got.push_back(values.empty() || values[0].Empty() ? "" : values[0].parts[0]);
        held.push_back(reader.RecordHeldNul());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"41", "7", "8", "9", "a\0"s, "5"}));
    EXPECT_EQ(held, (std::vector<bool>{true, true, false, true, true, false}));
}

}  // namespace
}  // namespace vellumar::test
