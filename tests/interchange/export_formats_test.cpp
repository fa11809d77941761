// The export formats byte for byte: golden files of one small database in
// each text format, the own format opened again, and the edge cases of the
// writers with the faults they must not have.
#include <algorithm>
#include <random>

#include "fields/number_format.h"
#include "interchange/interchange_fixture.h"

namespace vellumar::test {
namespace {

// Exports a small sample database in the text formats and in the program's own format, then checks
// the bytes, the record counts and the outcome. Simple cases go through Export(), which uses the
// current layout of the sample; tests that need their own record source, events or file system
// fill an ExportRequest and call ExportRun::Run. Text output lands in streams.files under the
// destination name, while an own-format export is opened again as a database. Some tests skip the
// run and drive a format writer directly, reading what it gathers in out.
class ExportTest : public InterchangeTest {
  protected:
    // Runs before each test on a new fixture, so a test may change the layout or add records
    // without touching the others.
    void SetUp() override {
        source.DefineSample();
        source.AddSampleRecords();
    }
    // The events are taken by value, but callbacks that capture by reference still update the
    // counters and lists of the calling test.
    ExportOutcome Export(int type, const std::string& file, ExportEvents events = {}) {
        return source.Export(streams, names, type, file, std::move(events));
    }
};

TEST_F(ExportTest, EveryTextFormatMatchesItsGoldenFile) {
    const struct {
        int type;
        const char* file;
    } cases[] = {{AsciiFormat, "sample.asc"},
                 {DBaseFormat, "sample.dbf"},
                 {DifFormat, "sample.dif"},
                 {TollanderFormat, "sample.td"}};
    for (const auto& c : cases) {
        // The four formats share these assertions, so the trace names the file that failed.
        SCOPED_TRACE(c.file);
        const ExportOutcome out = Export(c.type, c.file);
        EXPECT_TRUE(out.complete);
        EXPECT_EQ(out.written, 3u);
        EXPECT_EQ(out.message, "");
        const std::string bytes = streams.files[c.file];
        EXPECT_EQ(bytes, SampleDatabase::Golden(c.file, bytes));
    }
    // The column list is gone with (254).
    EXPECT_FALSE(source.db.Exists(K({254})));
}

TEST_F(ExportTest, NumbersKeepTheirMinusAndDropCommas) {
    // Ten wide with two decimals: 1234.5 becomes 1234.50, seven characters, which dBase pads with
    // three blanks on the left. The zero before the point is dropped, so -0.5 gives -.50.
    ExportColumn c;
    c.type = NumberField;
    c.width = 10;
    c.digits = 2;
    const struct {
        const char* value;
        const char* ascii;
        const char* dbase;
    } cases[] = {
        {"1234.5", "1234.50", "   1234.50"},   {"-1234.5", "-1234.50", "  -1234.50"},
        {"-0.5", "-.50", "      -.50"},       {"", "", "          "},
        {"123456789012", "", "          "},  // does not fit: empty, never ??????????
        {"7", "7.00", "      7.00"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ(ExportNumber(c, k.value, false), k.ascii);
        // dBase fields have a fixed width, so even an empty value must give ten blanks; a shorter
        // text would shift the fields after it.
        EXPECT_EQ(DBaseNumber(c, k.value), k.dbase);
    }
}

// The numbers of ASCII, DIF and Tollander as they were made before plain
// numbers skipped the formatting: every value through FormatNumber, then
// only the characters kept.
std::string ExportNumberByFormatting(const ExportColumn& column, std::string_view value,
                                     bool tollander) {
    // substr stops at the end of the value, so shorter texts pass through unchanged.
    std::string text(value.substr(0, kNumberCapacity));
    // A number that cannot be formatted becomes an empty export.
    if (!FormatNumber(text, kNumberCapacity, column.width, column.digits, true)) text.clear();
    std::string kept;
    // Outside Tollander one point is kept, and a minus only while nothing has been kept yet. A
    // formatted -1,234.50 thus gives -1234.50: the comma matches no branch. Tollander keeps each
    // point and minus it meets.
    bool point = false;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            kept += c;
            digit = true;
        } else if (c == '.' && (tollander || !point)) {
            kept += c;
            point = true;
        } else if (c == '-' && (tollander || (!digit && kept.empty()))) {
            kept += c;
        }
    }
    return kept;
}

TEST(ExportNumberTest, PlainNumbersComeOutAsFormattingMakesThem) {
    // Random number texts, most of them plain, a few with leading zeros, a
    // second point, a sign inside, blanks, commas or question marks, in
    // columns of every small width and digits.
    std::mt19937 rng(18);
    const std::string noise = "-.0 ,?e";
    int plain = 0;
    // The seed is fixed, so a value that fails turns up again on the next run.
    for (int n = 0; n < 40000; ++n) {
        std::string value;
        if (rng() % 3 == 0) value += '-';
        // Zero whole digits are possible, which yields texts such as "", "-" and ".5".
        const int whole = static_cast<int>(rng() % 7);
        for (int i = 0; i < whole; ++i) value += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) {
            value += '.';
            // Zero fraction digits leave a trailing point, as in "12.".
            const int fraction = static_cast<int>(rng() % 5);
            for (int i = 0; i < fraction; ++i) value += static_cast<char>('0' + rng() % 10);
        }
        // About one value in eight gets a stray character. The + 1 allows a place after the last
        // character and avoids a remainder by zero for an empty text.
        if (rng() % 8 == 0) value.insert(rng() % (value.size() + 1), 1, noise[rng() % noise.size()]);
        ExportColumn c;
        c.type = NumberField;
        // Widths run from 0 to 11 and digits from 0 to 4, so some columns have more decimals than
        // width and many numbers do not fit.
        c.width = static_cast<int>(rng() % 12);
        c.digits = static_cast<int>(rng() % 5);
        const bool tollander = rng() % 2;
        SCOPED_TRACE("value \"" + value + "\" width " + std::to_string(c.width) + " digits " +
                     std::to_string(c.digits));
        const std::string want = ExportNumberByFormatting(c, value, tollander);
        // An ASSERT ends the test at the first difference instead of reporting thousands.
        ASSERT_EQ(ExportNumber(c, value, tollander), want);
        // Counts exports that begin with the value itself: 12.5 with two digits gives 12.50 and
        // counts, while -0.5 gives -.50 and does not. Empty results are left out because an empty
        // value is a prefix of anything.
        plain += !want.empty() && want.size() >= value.size() && want.compare(0, value.size(), value) == 0;
    }
    // Enough of them are plain (their export starts with the value itself)
    // for the comparison to cover the short way well.
    EXPECT_GT(plain, 5000);
}

TEST_F(ExportTest, OwnFormatIsADatabaseWithTheRecordsIndexed) {
    const LayoutKey layout = source.CurrentLayout();
    // The layout's stored destination, put into the source so that its absence from the copy can
    // be checked below.
    const std::string destinationKey =
        Key().add(4).add(5).append(layout).add(2).add(10).bytes();
    source.db.store.StorePut(DatabaseChannel, destinationKey, "out.vel");
    source.db.store.StorePut(DatabaseChannel, K({2, 3}), "\x01\x02");  // a stale record mark
    const ExportOutcome out = Export(OwnFormat, "out.vel");
    ASSERT_TRUE(out.complete);
    EXPECT_EQ(out.written, 3u);

    KeyedStore& store = source.db.store;
    ChannelGuard copy(store);
    ASSERT_TRUE(OpenDatabase(store, copy, "out.vel"));
    std::string value;
    // Both (2)(1) and (2)(2) of the copy must name the layout that was exported.
    store.StoreGet(copy, K({2, 1}), 255, value);
    EXPECT_EQ(value, layout);
    store.StoreGet(copy, K({2, 2}), 255, value);
    EXPECT_EQ(value, layout);
    store.StoreGet(copy, K({2, 4}), 255, value);
    EXPECT_EQ(value, RecordCountValue(3));
    // The stale mark and the destination were planted in the source above; a plain copy of the
    // database would carry them along.
    EXPECT_FALSE(store.StoreExists(copy, K({2, 3})));
    EXPECT_FALSE(store.StoreExists(copy, destinationKey));
    EXPECT_TRUE(store.StoreExists(copy, Key().add(3).add(5).append(FieldKeyPath(source.notes))));
    // Values are stored as entered: the double quotes and the backslash survive, and -34.5 is not
    // padded to its column's decimals. The bar shows where the note's two pieces meet.
    EXPECT_EQ(SampleDatabase::Records(store, copy, {source.name, source.notes, source.total}),
              (std::vector<std::vector<std::string>>{
                  {"Ann \"Al\" Lee", "First line\x11|second line", "2469"},
                  {"back\\slash", "", "-34.5"},
                  {"Zed", "", ""}}));
    // Indexed: the word Zed leads to the third record.
    const std::string term = Key().add(1).append(FieldKeyPath(source.name)).add("Zed").bytes();
    // Copying the records without indexing them would leave this term missing.
    EXPECT_TRUE(store.StoreExists(copy, term));
}

TEST_F(ExportTest, OwnFormatOfAnEmptySetCountsNoRecords) {
    ExportRun run(source.db.store, source.db.events, source.db.files, streams, names);
    ExportRequest request;
    request.type = OwnFormat;
    request.destination = "none.vel";
    request.outputLayout = source.CurrentLayout();
    ExportEvents events;
    events.cancelRequested = [] { return true; };  // Esc before the first record
    // The guard is declared before the LevelRecords that reads through its channel, so the channel
    // outlives the reader.
    ChannelGuard all(source.db.store);
    source.db.store.StoreOpenLevel(DatabaseChannel, K({5}), all);
    LevelRecords records(source.db.store, all);
    // A cancelled run must still leave a database that opens and whose count matches what was
    // written, here zero, although the source has three records.
    EXPECT_TRUE(run.Run(request, records, events).cancelled);
    ChannelGuard copy(source.db.store);
    ASSERT_TRUE(OpenDatabase(source.db.store, copy, "none.vel"));
    std::string value;
    source.db.store.StoreGet(copy, K({2, 4}), 255, value);
    EXPECT_EQ(value, RecordCountValue(0));
}

TEST_F(ExportTest, CancelledDBaseCountsTheRecordsWrittenAndHasNoEndMark) {
    int asked = 0;
    ExportEvents events;
    // The question is asked once before each record, so a yes to the third leaves two written.
    events.cancelRequested = [&] { return ++asked == 3; };
    const ExportOutcome out = Export(DBaseFormat, "part.dbf", events);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.written, 2u);
    const std::string bytes = streams.files["part.dbf"];
    // The count stands in bytes 1 and 2, low byte first. It must be the two records written, not
    // the three in the set.
    EXPECT_EQ(bytes.substr(1, 2), std::string("\x02\x00", 2));
    // A record of this layout takes 91 bytes.
    EXPECT_EQ(bytes.size(), DBaseHeaderSize + 2 * 91);  // no 1A after a cancel
}

// Hands out the same record again and again.
class Repeated : public ExportRecords {
  public:
    Repeated(std::string key, std::uint32_t times) : key_(std::move(key)), left_(times) {}
    // First does not rewind: it uses up one of the repeats just as Next does.
    bool First(std::string& k) override { return Next(k); }
    bool Next(std::string& k) override {
        // The test comes before the decrement because left_ is unsigned; taking one from zero
        // would wrap and hand out billions of records.
        if (left_ == 0) return false;
        --left_;
        k = key_;
        return true;
    }

  private:
    std::string key_;
    std::uint32_t left_;
};

TEST_F(ExportTest, ManyRecordsComeInKeyOrderAndACancelLeavesTheSetOnItsRecord) {
    // With the three sample records this makes 303.
    for (int i = 0; i < 300; ++i) source.AddRecord({{source.name, {"R" + std::to_string(i)}}});
    KeyedStore& store = source.db.store;
    std::vector<std::string> keys;  // every record, in key order
    {
        // The inner block closes this channel before the loop below opens its own on the same
        // level.
        ChannelGuard all(store);
        store.StoreOpenLevel(DatabaseChannel, K({5}), all);
        std::string key;
        store.StoreSeekFirst(all);
        while (store.StoreNextKey(all, MaxIdentifierLength, key)) keys.push_back(key);
    }
    ASSERT_EQ(keys.size(), 303u);
    std::string whole;
    // The order matters: the uncancelled pass fills whole, which the cancelled pass is compared
    // with.
    for (int stopAt : {0, 200}) {  // 0: no cancel; else Esc before that record
        SCOPED_TRACE(stopAt);
        ExportRun run(store, source.db.events, source.db.files, streams, names);
        ExportRequest request;
        request.type = AsciiFormat;
        request.destination = "many.asc";
        request.outputLayout = source.CurrentLayout();
        ChannelGuard all(store);
        store.StoreOpenLevel(DatabaseChannel, K({5}), all);
        LevelRecords records(store, all);
        std::vector<std::string> announced;
        ExportEvents events;
        // Both passes write many.asc, so the second finds the file of the first and has to be
        // allowed to replace it.
        events.confirmReplace = [] { return true; };
        // announced holds the records already exported, so its size plus one is the number of the
        // record about to come. With stopAt 200 the answer turns to yes once 199 have been
        // announced.
        events.cancelRequested = [&] {
            return stopAt != 0 && static_cast<int>(announced.size()) + 1 == stopAt;
        };
        events.record = [&](std::uint32_t, const std::string& key) { announced.push_back(key); };
        const ExportOutcome out = run.Run(request, records, events);
        const std::string& bytes = streams.files["many.asc"];
        if (stopAt == 0) {
            EXPECT_TRUE(out.complete);
            EXPECT_EQ(announced, keys);
            // No value here contains a line feed, so the count equals the number of records.
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 303);
            EXPECT_NE(bytes.find("\"R299\""), std::string::npos);
            whole = bytes;
            // At the end the set stands on its last record.
            std::string next;
            EXPECT_FALSE(store.StoreNextKey(all, MaxIdentifierLength, next));
            continue;
        }
        EXPECT_TRUE(out.cancelled);
        // An ASSERT, because the lines below cut both the key list and the file at 199.
        ASSERT_EQ(out.written, 199u);
        EXPECT_EQ(announced, std::vector<std::string>(keys.begin(), keys.begin() + 199));
        std::size_t lineEnd = 0;
        for (int line = 0; line < 199; ++line) lineEnd = whole.find('\n', lineEnd) + 1;
        // The cancelled file must be an exact beginning of the full one, without a partial record
        // or a closing mark.
        EXPECT_EQ(bytes, whole.substr(0, lineEnd));
        // The set stands on record 200, the one the cancel came before.
        std::string next;
        ASSERT_TRUE(store.StoreNextKey(all, MaxIdentifierLength, next));
        // Indexes count from zero: record 200 is keys[199], and the key after it is keys[200]. A
        // run that read ahead and left the channel there would give a later key.
        EXPECT_EQ(next, keys[200]);
    }
}

TEST_F(ExportTest, DBaseStopsAt65535Records) {
    ExportRun run(source.db.store, source.db.events, source.db.files, streams, names);
    ExportRequest request;
    request.type = DBaseFormat;
    request.destination = "big.dbf";
    request.outputLayout = source.CurrentLayout();
    // More than the two count bytes of the header can express, which end at 65535.
    request.setCount = 70000;
    // Repeating one existing record saves storing 70000 of them; 4465 stay unexported.
    Repeated records("\x01\x03", 70000);
    ExportEvents events;
    const ExportOutcome out = run.Run(request, records, events);
    EXPECT_EQ(out.written, 65535u);
    EXPECT_EQ(out.message, ExportDBaseLimitMessage);
    const std::string& bytes = streams.files["big.dbf"];
    EXPECT_EQ(bytes.substr(1, 2), "\xFF\xFF");
    // The last byte is the end mark: reaching the limit closes the file properly, unlike a cancel.
    EXPECT_EQ(bytes.size(), DBaseHeaderSize + 65535u * 91 + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
}

TEST_F(ExportTest, WideRecordsAreWrittenWhole) {
    const std::string piece(240, 'x');
    // The three pieces make 600 characters, which must come out joined inside one pair of quotes.
    source.AddRecord({{source.notes, {piece, piece, std::string(120, 'y')}}});
    ASSERT_TRUE(Export(AsciiFormat, "wide.asc").complete);
    const std::string& bytes = streams.files["wide.asc"];
    EXPECT_NE(bytes.find("\"" + piece + piece + std::string(120, 'y') + "\"\r\n"),
              std::string::npos);
}

TEST_F(ExportTest, BatchesOfManyPiecesKeepEveryValueWhole) {
    // Long texts of many pieces in enough records that the read-ahead
    // buffers grow while a batch is being read: every value must still come
    // out whole and in its place.
    LayoutModel layout(source.fields);
    // Starting from a blank layout leaves just the two columns placed here, the long text first.
    layout.MakeBlankLayout();
    source.Place(source.notes, 1, 255, 1, -1);
    source.Place(source.name, 2, 12, 1, -1);
    std::mt19937 rng(7);
    // The sample records first.
    std::string want =
        "\"First line\x11second line\",\"Ann 'Al' Lee\"\r\n"
        "\"\",\"back\\slash\"\r\n"
        "\"\",\"Zed\"\r\n";
    // Nine pieces of at most 28 characters make at most 252, which stays within the column width
    // of 255.
    for (int r = 0; r < 400; ++r) {
        Lines pieces;
        std::string joined;
        for (int p = 0; p < 9; ++p) {
            std::string piece;
            const int size = 1 + static_cast<int>(rng() % 28);
            // Quotes are mixed with ! and #, the characters on either side of a quote in ASCII.
            for (int i = 0; i < size; ++i) piece += "ab\"#!c"[rng() % 6];
            pieces.push_back(piece);
            joined += piece;
        }
        // The number in the name ties each text to its record, so a value that lands in another
        // record's line shows up.
        const std::string name = "N" + std::to_string(r);
        source.AddRecord({{source.name, {name}}, {source.notes, pieces}});
        // The change is made after the record is stored: the database holds real quotes and the
        // expected line has apostrophes.
        std::replace(joined.begin(), joined.end(), '"', '\'');
        want += "\"" + joined + "\",\"" + name + "\"\r\n";
    }
    ASSERT_TRUE(Export(AsciiFormat, "pieces.asc").complete);
    EXPECT_EQ(streams.files["pieces.asc"], want);
}

TEST(AsciiWriterTest, QuotesBecomeApostrophesWhereverTheyStand) {
    // A text of every length up to 40 with a quote at each place, among
    // bytes next to a quote's value (0x21, 0x23, 0xA2, 0x00) that stay. It
    // follows a short text, each record from a new writer, so that the room
    // for the record is made from nothing for each (a sanitizer build sees
    // any byte written past it).
    std::vector<ExportColumn> columns(2);
    // Wider than the longest text of 40, so no value is cut.
    for (ExportColumn& c : columns) c.width = 255;
    // The length is given because the filler ends in a zero byte, which would otherwise be lost.
    const std::string filler("!#\xA2\0", 4);
    for (std::size_t size = 0; size <= 40; ++size) {
        for (std::size_t quote = 0; quote <= size; ++quote) {  // == size: none
            std::string text;
            // The starting point moves with the quote, so different filler bytes come to stand
            // beside it.
            for (std::size_t i = 0; i < size; ++i) text += filler[(i + quote) % filler.size()];
            // With size 5 and quote 1, places 1 and 4 get quotes; with quote 2 the second would be
            // place 5, past the end, and is skipped.
            if (quote < size) text[quote] = '"';
            if (quote + 3 < size) text[quote + 3] = '"';  // a second one in the same word
            std::string want = text;
            std::replace(want.begin(), want.end(), '"', '\'');
            const std::string_view pieces[] = {"\"", text};
            // Each value is a pointer to its pieces and their number. The first is a lone quote,
            // and both look into text, which must stay alive until the record is written.
            const ExportValue values[] = {{pieces, 1}, {pieces + 1, 1}};
            auto writer = MakeFormatWriter(AsciiFormat);
            writer->Record(columns, values);
            ASSERT_EQ(writer->out, "\"'\",\"" + want + "\"\r\n") << "size " << size << " quote " << quote;
        }
    }
}

TEST_F(ExportTest, FailedWriteStopsWithItsMessage) {
    streams.failWritesAfter = 10;
    const ExportOutcome out = Export(AsciiFormat, "full.asc");
    // A failed write ends the run through the same flag as a cancel, with the message added;
    // nothing is thrown.
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.message, ExportFailedMessage);
}

TEST_F(ExportTest, RefusedDestinationsTouchNothing) {
    // The open database itself.
    ExportRun run(source.db.store, source.db.events, source.db.files, streams, names);
    ExportRequest request;
    request.type = OwnFormat;
    // Destination and open database are the same name, so writing would replace the database being
    // read.
    request.destination = "test.db";
    request.openDatabase = "test.db";
    request.outputLayout = source.CurrentLayout();
    ChannelGuard all(source.db.store);
    source.db.store.StoreOpenLevel(DatabaseChannel, K({5}), all);
    LevelRecords records(source.db.store, all);
    ExportEvents events;
    ExportOutcome out = run.Run(request, records, events);
    EXPECT_FALSE(out.started);
    EXPECT_EQ(out.message, ExportOpenFileMessage);
    // The refusal must come before anything is created, so the records are still there.
    EXPECT_EQ(source.Records().size(), 3u);

    // An existing file whose replacement is refused.
    streams.files["keep.asc"] = "old";
    // Shows that the refusal came from the question and not from an earlier check.
    bool asked = false;
    events.confirmReplace = [&] {
        asked = true;
        return false;
    };
    request.type = AsciiFormat;
    request.destination = "keep.asc";
    out = run.Run(request, records, events);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(out.started);
    // Saying no to the replacement leaves the message empty, unlike the refusal above.
    EXPECT_EQ(out.message, "");
    EXPECT_EQ(streams.files["keep.asc"], "old");
}

TEST_F(ExportTest, ALayoutWithoutColumnsWritesEmptyRecords) {
    LayoutModel layout(source.fields);
    layout.MakeBlankLayout();
    ASSERT_TRUE(Export(AsciiFormat, "empty.asc").complete);
    // Three records without columns still make three line ends.
    EXPECT_EQ(streams.files["empty.asc"], "\r\n\r\n\r\n");
    ASSERT_TRUE(Export(DifFormat, "empty.dif").complete);
    const std::string& dif = streams.files["empty.dif"];
    const std::string data = "DATA\r\n0,0\r\n\"\"\r\n";
    // Compares from the end of the DATA heading to the end of the file, so anything after EOD
    // would fail too. Each record keeps its BOT though it has no values.
    EXPECT_EQ(dif.substr(dif.find(data) + data.size()),
              "-1,0\r\nBOT\r\n-1,0\r\nBOT\r\n-1,0\r\nBOT\r\n-1,0\r\nEOD\r\n");
}

TEST_F(ExportTest, ColumnsFollowTheLayoutInAnyOrderAndAFieldMayComeTwice) {
    LayoutModel layout(source.fields);
    layout.MakeBlankLayout();
    // Against the order of the fields in a record: a long text first, and
    // one field in two columns.
    source.Place(source.notes, 1, 20, 1, -1);
    source.Place(source.code, 2, 6, 1, -1);
    source.Place(source.name, 3, 12, 1, -1);
    source.Place(source.code, 4, 6, 1, -1);
    ASSERT_TRUE(Export(AsciiFormat, "order.asc").complete);
    // The code stands in both of its columns, and the record without one gives empty quotes in
    // both, so later columns keep their places.
    EXPECT_EQ(streams.files["order.asc"],
              "\"First line\x11second line\",\"42\",\"Ann 'Al' Lee\",\"42\"\r\n"
              "\"\",\"\",\"back\\slash\",\"\"\r\n"
              "\"\",\"7\",\"Zed\",\"7\"\r\n");
}

TEST_F(ExportTest, DBaseDescribesOnlyTheFirst32Columns) {
    // Eight more than the header has room to describe.
    std::vector<ExportColumn> columns(40);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].name = "F" + std::to_string(i + 1);
        columns[i].width = 2;
    }
    auto writer = MakeFormatWriter(DBaseFormat);
    writer->Header(columns, 1, Date{1, 2, 2030});
    ASSERT_EQ(writer->out.size(), DBaseHeaderSize);
    EXPECT_EQ(writer->out.substr(6, 2), std::string("\x41\x00", 2));  // 32 x 2 + 1
    // Descriptions start at byte 8 and take 16 bytes each: the 32nd begins at 8 + 31 x 16 = 504
    // and ends before byte 520, where the closing 0D stands.
    EXPECT_EQ(writer->out.substr(8 + 31 * 16, 3), std::string("F32", 3));
    EXPECT_EQ(writer->out[520], '\x0D');
    // The year is stored less 1900, so 2030 gives 130.
    EXPECT_EQ(writer->out[5], static_cast<char>(130));
    const std::string_view ab[] = {"ab"};
    const std::vector<ExportValue> values(40, ExportValue(ab));
    // Cleared so that the size below is that of the record without the header.
    writer->out.clear();
    writer->Record(columns, values);
    // One leading byte and 32 values of two characters. Writing all 40 would give 81 and disagree
    // with the record length in the header.
    EXPECT_EQ(writer->out.size(), 65u);
}

TEST_F(ExportTest, TollanderContinuesLongLines) {
    std::vector<ExportColumn> columns(3);
    for (auto& c : columns) c.width = 255;
    auto writer = MakeFormatWriter(TollanderFormat);
    writer->Header(columns, 1, Date{});
    // Together too long for one line, so the writer has to break between them.
    const std::string a(200, 'a'), b(60, 'b');
    const std::string_view pieces[] = {a, b, "c\\d"};
    const ExportValue values[] = {{pieces, 1}, {pieces + 1, 1}, {pieces + 2, 1}};
    writer->Record(columns, values);
    // The break is marked by \& and falls between two values, not inside one. A backslash ends
    // each value, so the one within c\d becomes a slash. The header adds nothing to out in this
    // format.
    EXPECT_EQ(writer->out, a + "\\&\r\n" + b + "\\c/d\\\r\n");
}

TEST_F(ExportTest, ResumeStartsAtTheRecordShownAndSortedOrderIsFollowed) {
    KeyedStore& store = source.db.store;
    ExportRun run(store, source.db.events, source.db.files, streams, names);
    ExportRequest request;
    request.type = TollanderFormat;
    request.outputLayout = source.CurrentLayout();
    request.setCount = 3;
    ExportEvents events;
    std::vector<std::string> shown;
    events.record = [&](std::uint32_t, const std::string& key) { shown.push_back(key); };

    // Resume from the second record in key order.
    request.destination = "resume.td";
    ChannelGuard all(store);
    store.StoreOpenLevel(DatabaseChannel, K({5}), all);
    // The third argument is the key to start from, and that record is itself exported.
    LevelRecords fromSecond(store, all, "\x01\x02");
    // setCount is still 3 while two records come; the run must count as complete all the same.
    ASSERT_TRUE(run.Run(request, fromSecond, events).complete);
    EXPECT_EQ(shown, (std::vector<std::string>{"\x01\x02", "\x01\x03"}));
    // Ten characters of the name and the backslash that ends it.
    EXPECT_EQ(streams.files["resume.td"].substr(0, 11), "back/slash\\");

    // A sort tree of one field: the third record, then the first, then the second.
    store.StorePut(DatabaseChannel, Key().add(8).add(1).add("\x02").add(3), {});
    // The component before the record number decides the order: 02, 03 and 04 lead to records 3, 1
    // and 2.
    store.StorePut(DatabaseChannel, Key().add(8).add(1).add("\x03").add(1), {});
    store.StorePut(DatabaseChannel, Key().add(8).add(1).add("\x04").add(2), {});
    MetaTree tree(store, source.db.events);
    SortedRecords sorted(tree, DatabaseChannel, BrowseSlot);
    // Both runs append to shown through the same callback, so the keys of the first are removed.
    shown.clear();
    request.destination = "sorted.td";
    ASSERT_TRUE(run.Run(request, sorted, events).complete);
    EXPECT_EQ(shown, (std::vector<std::string>{"\x01\x03", "\x01\x01", "\x01\x02"}));
    EXPECT_EQ(streams.files["sorted.td"].substr(0, 4), "Zed\\");
    tree.SortedClose(BrowseSlot);
}

// A file system on which no typed directory can be entered.
class NoDirectories : public MemoryFileSystem {
  public:
    // The base class accepts any directory; refusing here makes the path of the destination fail.
    bool changeDirectory(const std::string&) override { return false; }
};

TEST_F(ExportTest, APathThatDoesNotExistIsRefused) {
    NoDirectories files;
    // The run gets this file system while the store keeps the one it was made with.
    ExportRun run(source.db.store, source.db.events, files, streams, names);
    ExportRequest request;
    request.type = AsciiFormat;
    request.destination = "nowhere/out.asc";
    request.outputLayout = source.CurrentLayout();
    ChannelGuard all(source.db.store);
    source.db.store.StoreOpenLevel(DatabaseChannel, K({5}), all);
    LevelRecords records(source.db.store, all);
    ExportEvents events;
    const ExportOutcome out = run.Run(request, records, events);
    EXPECT_FALSE(out.started);
    EXPECT_EQ(out.message, ExportPathMessage);
    // The path is checked before the output is created, so not even an empty file is left.
    EXPECT_TRUE(streams.files.empty());
}

}  // namespace
}  // namespace vellumar::test
