// The import run on a database: values to the layout's columns, pieces,
// computation, validation with the invalid count, indexing, Esc, refused
// sources, the scratch columns past 50, and round trips through every format.
#include "interchange/interchange_fixture.h"

namespace vellumar::test {
namespace {

class ImportTest : public InterchangeTest {
  protected:
    SampleDatabase target;
    void SetUp() override {
        source.DefineSample();
        target.DefineSample();
    }
    ImportOutcome Import(int type, const std::string& file, ImportEvents events = {},
                         std::string* message = nullptr) {
        return target.Import(streams, names, type, file, std::move(events), message);
    }
};

TEST_F(ImportTest, ValuesGoToTheColumnsAndAreComputedCountedAndIndexed) {
    streams.files["in.asc"] = "\"Kim\",12.5,3,\"1/1/2000\",999,\"" + std::string(300, 'n') +
                              "\",extra\r\nLee\r\n";
    const ImportOutcome out = Import(AsciiFormat, "in.asc");
    EXPECT_EQ(out.imported, 2u);
    EXPECT_EQ(out.invalid, 0);
    EXPECT_FALSE(out.cancelled);
    const auto rows = target.Records();
    ASSERT_EQ(rows.size(), 2u);
    // The calculation is computed, not imported; the long text is in pieces.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Kim", "12.5", "3", "1/1/2000", "25",
                                                  std::string(240, 'n') + "|" +
                                                      std::string(60, 'n')}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Lee", "", "", "", "", ""}));
    EXPECT_EQ(target.db.Get(K({2, 4})), RecordCountValue(2));
    EXPECT_EQ(target.count, 2u);
    EXPECT_TRUE(target.db.Exists(Key().add(1).append(FieldKeyPath(target.name)).add("Kim")));
    EXPECT_FALSE(target.db.Exists(K({4, 254})));
}

TEST_F(ImportTest, BrokenRulesAreCountedAndTheRecordsStay) {
    // Name must be entered.
    target.db.store.StorePut(DatabaseChannel,
                             Key().add(3).add(5).append(FieldKeyPath(target.name)).add(7), "\x08");
    streams.files["in.asc"] = "\"a\"\r\n,5\r\n\"c\"\r\n";
    std::vector<bool> verdicts;
    ImportEvents events;
    events.checked = [&](std::uint32_t, bool valid) { verdicts.push_back(valid); };
    const ImportOutcome out = Import(AsciiFormat, "in.asc", events);
    EXPECT_EQ(out.imported, 3u);
    EXPECT_EQ(out.invalid, 1);
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(target.checker.InvalidRecords().size(), 1u);
    EXPECT_EQ(InvalidCountMessage(out.invalid),
              "One record was invalid.  Select Invalid Records from the Find screen.");
    EXPECT_EQ(InvalidCountMessage(4),
              "4 records were invalid.  Select Invalid Records from the Find screen.");
}

TEST_F(ImportTest, EscStopsBeforeTheNextRecord) {
    streams.files["in.td"] = "1\\\r\n2\\\r\n3\\\r\n";
    int asked = 0;
    ImportEvents events;
    events.cancelRequested = [&] { return ++asked == 2; };
    const ImportOutcome out = Import(TollanderFormat, "in.td", events);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.imported, 1u);
    EXPECT_EQ(out.invalid, -1);
    EXPECT_EQ(target.Records().size(), 1u);
}

// An import with most channel numbers held elsewhere still marks every term,
// stays within a few channels of its own and gives back every one it took.
TEST_F(ImportTest, ImportLeavesChannelsFreeAndGivesThemBack) {
    std::string csv;
    for (int i = 0; i < 200; ++i)
        csv += "\"Kim" + std::string(1, static_cast<char>('a' + i % 20)) + "\"," +
               std::to_string(i % 7) + "\r\n";
    streams.files["in.asc"] = csv;
    KeyedStore& store = target.db.store;
    const std::string term = Key().add(1).append(FieldKeyPath(target.name)).add("Kimh");
    // With 10 or 26 channel numbers held elsewhere the run keeps within the
    // numbers left, marks every term and gives back every number it took.
    for (const int held : {10, 26}) {
        std::vector<int> channels(held);
        for (int& ch : channels) store.ChannelAlloc(ch);
        const int before = store.ChannelsInUse();
        const ImportOutcome out = Import(AsciiFormat, "in.asc");
        EXPECT_EQ(out.imported, 200u) << held;
        EXPECT_EQ(store.ChannelsInUse(), before) << held;
        ASSERT_TRUE(target.db.Exists(term)) << held;
        EXPECT_EQ(target.db.Keys(term).size(), static_cast<std::size_t>(held == 10 ? 10 : 20))
            << held;
        EXPECT_LE(store.ChannelPeak(), before + 6) << held;  // the import's own six
        for (int ch : channels) store.ChannelFree(ch);
    }
}

TEST_F(ImportTest, SourcesThatCannotBeReadGiveTheirMessages) {
    std::string message;
    Import(AsciiFormat, "missing.asc", {}, &message);
    EXPECT_EQ(message, ImportNotFoundMessage);
    streams.files["bad.dbf"] = "not a dbase file";
    Import(DBaseFormat, "bad.dbf", {}, &message);
    EXPECT_EQ(message, NotDBaseMessage);
    streams.files["bad.dif"] = "hello\r\n";
    Import(DifFormat, "bad.dif", {}, &message);
    EXPECT_EQ(message, NotDifMessage);
    streams.files["test.db"] = "1,2\r\n";
    Import(AsciiFormat, "test.db", {}, &message);
    EXPECT_EQ(message, ImportOpenFileMessage);
    Import(OwnFormat, "nothing.db", {}, &message);
    EXPECT_EQ(message, "store error 4");
    EXPECT_TRUE(target.Records().empty());
}

TEST_F(ImportTest, ColumnsPast50WaitInTheScratchLevel) {
    SampleDatabase wide;
    std::vector<FieldKey> keys;
    std::string line;
    for (int i = 1; i <= 60; ++i) {
        keys.push_back(wide.fields.CreateField("F" + std::to_string(i), TextField));
        wide.Place(keys.back(), i, 5, 1, -1);
        line += (i > 1 ? "," : "") + std::to_string(i);
    }
    streams.files["wide.asc"] = line + "\r\n";
    bool seen = false;
    ImportEvents events;
    events.record = [&](std::uint32_t, const std::string&) {
        std::string field;
        wide.db.store.StoreGet(DatabaseChannel, Key().add(4).add(254).addWord(51), 10, field);
        seen = field == keys[50] &&
               !wide.db.Exists(Key().add(4).add(254).addWord(50)) &&
               wide.db.Exists(Key().add(4).add(254).addWord(60));
    };
    wide.Import(streams, names, AsciiFormat, "wide.asc", events);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(wide.db.Exists(K({4, 254})));
    const auto rows = SampleDatabase::Records(wide.db.store, DatabaseChannel, {keys[0], keys[59]});
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "60"}}));
}

// Data every format keeps: no double quotes, no backslashes, numbers already
// in their placed form, a multi-line text only where the format holds it.
TEST_F(ImportTest, RoundTripsKeepTheRecords) {
    source.AddRecord({{source.name, {"Ann Lee"}},
                      {source.amount, {"1234.50"}},
                      {source.code, {"42"}},
                      {source.due, {"12/24/2026"}},
                      {source.notes, {"First line\x11", "second line"}}});
    source.AddRecord({{source.name, {"Bo"}}, {source.amount, {"-17.25"}}});
    source.AddRecord({{source.name, {"Cy"}}, {source.code, {"7"}}});
    const auto expected = source.Records();
    for (int type : {OwnFormat, AsciiFormat, DBaseFormat, DifFormat, TollanderFormat}) {
        SCOPED_TRACE(type);
        SampleDatabase back;
        back.DefineSample();
        const std::string file = "trip" + std::string(ExportExtension(type));
        ASSERT_TRUE(source.Export(streams, names, type, file).complete);
        if (type == OwnFormat) {
            source.db.store.StoreFlushAll();
            back.db.files.files[file] = source.db.files.files[file];
        }
        std::string message;
        const ImportOutcome out = back.Import(streams, names, type, file, {}, &message);
        EXPECT_EQ(message, "");
        EXPECT_EQ(out.imported, 3u);
        auto rows = back.Records();
        auto want = expected;
        if (type == DBaseFormat || type == DifFormat) {
            // Values of at most 255 characters are stored directly.
            want[0][5] = "First line\x11second line";
        }
        EXPECT_EQ(rows, want);
    }
}

// Every entry below the top-level key, in key order: depth, key, and "/" for
// a level or "=" and the value.
std::vector<std::string> Subtree(SampleDatabase& d, int top) {
    KeyedStore& store = d.db.store;
    ChannelGuard level(store);
    store.StoreOpenLevel(DatabaseChannel, K({top}), level);
    std::vector<std::string> out;
    store.StoreSeekFirst(level);
    store.StoreWalk(level, true, [&](const WalkEntry& e) {
        out.push_back(std::to_string(e.depth) + std::string(e.key) +
                      (e.kind == EntryKind::Level ? "/" : "=" + std::string(e.value)));
        return true;
    });
    return out;
}

// Imported records are stored and indexed as records added one by one are,
// from a text source (whose values go in through the records level) and
// from a database (whose values go in through the record's own channel),
// with a calculation on the layout (computing moves the record's channel)
// and without one.
TEST_F(ImportTest, ImportedRecordsAreIndexedAsRecordsAddedOneByOne) {
    for (const bool calculation : {false, true}) {
        for (const int type : {AsciiFormat, OwnFormat}) {
            SampleDatabase byHand, imported;
            for (SampleDatabase* d : {&byHand, &imported}) {
                if (calculation) {
                    d->DefineSample();
                    continue;
                }
                d->name = d->fields.CreateField("Name", TextField);
                d->amount = d->fields.CreateField("Amount", NumberField);
                d->due = d->fields.CreateField("Due", DateField);
                d->Place(d->name, 1, 12, 1, -1);
                d->Place(d->amount, 2, 10, 1, 2);
                d->Place(d->due, 3, 10, 1, -1);
            }
            const std::vector<std::vector<std::string>> rows = {
                {"Kim Lee", "12.5", "1/2/1999"}, {"Ann", "", "12/24/2026"}, {"Bo Ott Ek", "-7", ""}};
            std::string csv;
            for (const auto& row : rows) {
                std::vector<std::pair<FieldKey, Lines>> values;
                const FieldKey fields[] = {byHand.name, byHand.amount, byHand.due};
                for (int i = 0; i < 3; ++i)
                    if (!row[i].empty()) values.push_back({fields[i], {row[i]}});
                byHand.AddRecord(values);
                // The sample's columns are name, amount, code, due, total and
                // notes; the total's value is computed over.
                csv += "\"" + row[0] + "\"," + row[1] + (calculation ? ",," : ",") + "\"" +
                       row[2] + "\"" + (calculation ? ",9,\r\n" : "\r\n");
            }
            if (type == AsciiFormat) {
                streams.files["in.asc"] = csv;
                EXPECT_EQ(imported.Import(streams, names, AsciiFormat, "in.asc").imported, 3u);
            } else {
                byHand.db.store.StoreFlushAll();
                imported.db.files.files["src.db"] = byHand.db.files.files["test.db"];
                EXPECT_EQ(imported.Import(streams, names, OwnFormat, "src.db").imported, 3u);
            }
            EXPECT_EQ(Subtree(imported, 5), Subtree(byHand, 5)) << calculation << " " << type;
            EXPECT_EQ(Subtree(imported, 1), Subtree(byHand, 1)) << calculation << " " << type;
            EXPECT_GT(Subtree(imported, 1).size(), 12u);
        }
    }
}

TEST_F(ImportTest, OwnFormatReadsTheFoundSetInSortOrder) {
    source.AddRecord({{source.name, {"A"}}});
    const std::string b = source.AddRecord({{source.name, {"B"}}});
    const std::string c = source.AddRecord({{source.name, {"C"}}});
    KeyedStore& s = source.db.store;
    s.StorePut(DatabaseChannel, Key().add(7).append(b), {});
    s.StorePut(DatabaseChannel, Key().add(7).append(c), {});
    // A sort tree of one field, descending by hand: C before B.
    s.StorePut(DatabaseChannel, Key().add(8).add(1).add("\x02").append(c), {});
    s.StorePut(DatabaseChannel, Key().add(8).add(1).add("\x03").append(b), {});
    s.StoreFlushAll();
    SampleDatabase back;
    back.DefineSample();
    back.db.files.files["src.db"] = source.db.files.files["test.db"];
    back.Import(streams, names, OwnFormat, "src.db");
    const auto rows = SampleDatabase::Records(back.db.store, DatabaseChannel, {back.name});
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"C"}, {"B"}}));
}

// CSV and DIF as a widely used spreadsheet library writes them (the files were
// made with it; see tests/external/): quotes doubled, a line end inside a
// quoted value, a leading ' left unquoted, an exponent, the row count in
// VECTORS and a title in the TABLE item.
TEST_F(ImportTest, FilesWrittenBySpreadsheetToolsImport) {
    for (const char* file : {"written_by_spreadsheet.csv", "written_by_spreadsheet.dif"}) {
        SCOPED_TRACE(file);
        const bool csv = std::string(file).ends_with(".csv");
        SampleDatabase sheet;
        const FieldKey a = sheet.fields.CreateField("Name", TextField);
        const FieldKey b = sheet.fields.CreateField("Amount", NumberField);
        const FieldKey c = sheet.fields.CreateField("Note", TextField);
        sheet.Place(a, 1, 20, 1, -1);
        sheet.Place(b, 2, 10, 1, -1);
        sheet.Place(c, 3, 20, 2, -1);
        streams.files[file] = SampleDatabase::Fixture(file);
        ASSERT_FALSE(streams.files[file].empty());
        std::string message;
        sheet.Import(streams, names, csv ? AsciiFormat : DifFormat, file, {}, &message);
        EXPECT_EQ(message, "");
        EXPECT_EQ(SampleDatabase::Records(sheet.db.store, DatabaseChannel, {a, b, c}),
                  (std::vector<std::vector<std::string>>{
                      {"Name", "Amount", "Note"},
                      {"Ann, J.", "12.5", "say \"hi\""},
                      {"'tis", "-3", csv ? "two\x11|lines" : "two lines"},
                      {"Zed", csv ? "1.5E+20" : "150000000000000000000", "end"}}));
    }
}

}  // namespace
}  // namespace vellumar::test
