// The database file an import leaves and the file an export writes, byte
// for byte: a fixed CSV of a few thousand records (long values in pieces,
// empty values, a calculation) imported into a new database gives the same
// blocks as storing the records one by one through the plain store calls
// (serial, record level, values, count, calculation, index terms, in that
// order per record), and both files hash to the values they had when the
// import and export were written that way.
#include <random>

#include "interchange/interchange_fixture.h"

namespace vellumar::test {
namespace {

std::string SampleCsv(int n) {
    static const char* names[] = {"Anna", "Ben Ott", "Clara", "", "Eva Lind", "Felix"};
    std::mt19937 rng(1985);
    std::string csv;
    for (int i = 0; i < n; ++i) {
        csv += "\"" + std::string(names[rng() % 6]) + std::to_string(rng() % 700) + "\",";
        if (rng() % 5) csv += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100);
        csv += ",";
        if (rng() % 3) csv += std::to_string(rng() % 500);
        csv += ",\"" + std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) +
               "/" + std::to_string(1950 + rng() % 70) + "\",0,\"";
        const unsigned words = rng() % 60;  // up to ~360 bytes: some values go into pieces
        for (unsigned w = 0; w < words; ++w) csv += (w ? " w" : "w") + std::to_string(rng() % 90);
        csv += "\"\r\n";
    }
    return csv;
}

std::string FileBytes(MemoryFileSystem& files, const std::string& name) {
    std::string bytes;
    for (const auto& block : files.files.at(name)->blocks)
        bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
    return bytes;
}

std::uint64_t Fnv(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Stores the records of the CSV one at a time with the plain store calls.
void ImportByHand(SampleDatabase& db, const std::string& csv) {
    KeyedStore& store = db.db.store;
    const std::vector<FieldKey> columns = BuildImportColumns(db.fields, db.CurrentLayout());
    const Calculations calculations = CalculationCodes(db.fields);
    StringByteReader reader(csv);
    SourceBytes bytes(reader);
    AsciiReader ascii(bytes);
    ChannelGuard records(store);
    store.StoreOpenLevel(DatabaseChannel, K({5}), records);
    std::vector<ImportValue> values;
    while (ascii.NextRecord(values)) {
        const std::string key = NextSerial(store, db.db.events, DatabaseChannel);
        {
            ChannelGuard record(store);
            store.StoreCreateLevel(records, key, record);
            for (std::size_t i = 0; i < std::min(values.size(), columns.size()); ++i) {
                const ImportValue& v = values[i];
                if (v.Empty()) continue;
                const std::string path = FieldKeyPath(columns[i]);
                if (!v.pieces) {
                    store.StorePut(record, path, v.parts.front());
                    continue;
                }
                ChannelGuard pieces(store);
                store.StoreCreateLevel(record, path, pieces);
                std::uint16_t n = 0;
                for (const std::string& piece : v.parts) store.StorePut(pieces, Key().addWord(++n), piece);
            }
            WriteRecordCount(store, DatabaseChannel, ++db.count);
            RecalculateRecord(store, calculations, record);
        }
        IndexRecord(store, db.db.events, DatabaseChannel, key);
    }
}

class ImportBytesTest : public InterchangeTest {};

TEST_F(ImportBytesTest, ImportAndExportFilesStayTheSameByteForByte) {
    const std::string csv = SampleCsv(3000);
    streams.files["in.asc"] = csv;
    SampleDatabase byHand;
    source.DefineSample();
    byHand.DefineSample();

    const ImportOutcome out = source.Import(streams, names, AsciiFormat, "in.asc");
    ASSERT_EQ(out.imported, 3000u);
    ImportByHand(byHand, csv);
    ASSERT_EQ(byHand.count, 3000u);
    source.db.store.StoreFlushAll();
    byHand.db.store.StoreFlushAll();

    const std::string imported = FileBytes(source.db.files, "test.db");
    const std::string reference = FileBytes(byHand.db.files, "test.db");
    ASSERT_EQ(imported.size(), reference.size());
    EXPECT_TRUE(imported == reference);
    EXPECT_EQ(imported.size(), 0x10c600u);
    EXPECT_EQ(Fnv(imported), 0x7b6de68e38d144e4ull) << std::hex << Fnv(imported);

    ASSERT_EQ(source.Export(streams, names, AsciiFormat, "out.asc").written, 3000u);
    ASSERT_EQ(byHand.Export(streams, names, AsciiFormat, "hand.asc").written, 3000u);
    EXPECT_EQ(streams.files["out.asc"], streams.files["hand.asc"]);
    EXPECT_EQ(streams.files["out.asc"].size(), 0x75dd3u);
    EXPECT_EQ(Fnv(streams.files["out.asc"]), 0x923b533d6b74b43aull)
        << std::hex << Fnv(streams.files["out.asc"]);
}

}  // namespace
}  // namespace vellumar::test
