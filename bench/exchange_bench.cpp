// Import and export beside SQLite.
//
// The data: N (100,000 by default) synthetic CSV records of six fields (first
// name, last name, city: quoted text; amount, quantity: numbers; a date as
// quoted text), written once to a file. The jobs, each on a fresh database
// and without disk flushes on either side:
//   - import: our ImportRun into a new database with the six fields on its
//     layout (every record counted, computed, checked and indexed); SQLite
//     reads the same file as its shell's .import does (one transaction of
//     prepared inserts) and then builds one index per column;
//   - export: our ExportRun of every record to ASCII; SQLite selects every
//     row and writes the same CSV.
// Each job prints one line: its name, our time, SQLite's time, the ratio
// ours / SQLite. Both sides must count N records.
//
// Usage: exchange_bench [--quick] [records] [directory]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fields/field_catalogue.h"
#include "interchange/export_run.h"
#include "interchange/import_run.h"
#include "layouts/layout_model.h"
#include "platform/stream_files.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "validation/rule_checker.h"

using namespace vellumar;
using namespace vellumar::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* Program = "exchange_bench";

std::string MakeCsv(int n) {
    static const char* firsts[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Grete", "Hans"};
    static const char* lasts[] = {"Berman", "Milton", "Garros", "Vanke", "Lyham", "Dorfler"};
    static const char* cities[] = {"Aachen", "Bergen", "Boston", "Cork", "Dresden", "Essen"};
    std::mt19937 rng(1985);
    std::string csv;
    for (int i = 0; i < n; ++i) {
        csv += "\"" + std::string(firsts[rng() % 8]) + "\",\"" + lasts[rng() % 6] +
               std::to_string(rng() % 1000) + "\",\"" + cities[rng() % 6] + "\"," +
               std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90) + "," +
               std::to_string(rng() % 500) + ",\"" + std::to_string(1 + rng() % 12) + "/" +
               std::to_string(1 + rng() % 28) + "/" + std::to_string(1950 + rng() % 70) +
               "\"\r\n";
    }
    return csv;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Ours {
    double import = 0, exportTime = 0;
    std::uint32_t imported = 0, exported = 0;
};

Ours RunOurs(const fs::path& dir, int n) {
    NoSyncFileSystem files;
    HostFileSystem host;
    HostStreamFiles streams(host);
    FileNameState names;
    BenchEvents events(Program);
    KeyedStore store(files, events);
    const std::string db = (dir / "exchange_bench.db").string();
    if (!CreateDatabase(store, DatabaseChannel, db)) BenchFail(Program, "cannot create " + db);
    FieldCatalogue fields(store, events);
    LayoutModel layouts(fields);
    const int types[] = {TextField, TextField, TextField, NumberField, NumberField, DateField};
    const char* labels[] = {"First", "Last", "City", "Amount", "Quantity", "Date"};
    layouts.OpenCurrentItems();
    for (int i = 0; i < 6; ++i) {
        const FieldKey f = fields.CreateField(labels[i], types[i]);
        if (!layouts.PlaceField(f, 2 + i, 1, true)) BenchFail(Program, "cannot place a field");
    }
    ValidationChecker checker(store, events);
    Ours ours;

    auto start = std::chrono::steady_clock::now();
    ImportRun importRun(store, events, files, streams, names, checker);
    ImportOpen open = importRun.Open(AsciiFormat, (dir / "exchange_bench.csv").string(), "", {});
    if (!open.source) BenchFail(Program, open.message);
    std::int32_t count = 0;
    ImportEvents ie;
    const ImportOutcome in = importRun.Run(*open.source, layouts.CurrentLayoutKey(), count, ie);
    open.source.reset();
    store.StoreFlushAll();
    ours.import = Seconds(start);
    ours.imported = in.imported;

    start = std::chrono::steady_clock::now();
    ExportRun exportRun(store, events, files, streams, names);
    ExportRequest request;
    request.type = AsciiFormat;
    request.destination = (dir / "exchange_bench_out.asc").string();
    request.outputLayout = layouts.CurrentLayoutKey();
    request.setCount = static_cast<std::uint32_t>(count);
    ChannelGuard all(store);
    store.StoreOpenLevel(DatabaseChannel, Key().add(TopRecords), all);
    LevelRecords records(store, all);
    ExportEvents ee;
    ee.confirmReplace = [] { return true; };
    const ExportOutcome out = exportRun.Run(request, records, ee);
    ours.exportTime = Seconds(start);
    ours.exported = out.written;
    all.close();
    store.StoreClose(DatabaseChannel);
    (void)n;
    return ours;
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        BenchFail(Program, std::string("SQLite: ") + (error ? error : "?"));
}

// The fields of one CSV line as the SQLite shell's .import splits them.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    return out;
}

Ours RunSqlite(const fs::path& dir) {
    const fs::path file = dir / "exchange_bench.sqlite";
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) BenchFail(Program, "SQLite open");
    Exec(db, SqliteNoSync);
    Exec(db, "CREATE TABLE r(first, last, city, amount, quantity, date)");
    Ours s;
    auto start = std::chrono::steady_clock::now();
    {
        std::ifstream in(dir / "exchange_bench.csv", std::ios::binary);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
        Exec(db, "BEGIN");
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::string> v = SplitCsv(line);
            for (int i = 0; i < 6; ++i) {
                const std::string& t = i < static_cast<int>(v.size()) ? v[i] : std::string();
                sqlite3_bind_text(insert, i + 1, t.data(), static_cast<int>(t.size()),
                                  SQLITE_TRANSIENT);
            }
            if (sqlite3_step(insert) != SQLITE_DONE) BenchFail(Program, "SQLite insert");
            sqlite3_reset(insert);
            ++s.imported;
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);
        for (const char* column : {"first", "last", "city", "amount", "quantity", "date"}) {
            const std::string sql =
                std::string("CREATE INDEX i_") + column + " ON r(" + column + ")";
            Exec(db, sql.c_str());
        }
    }
    s.import = Seconds(start);

    start = std::chrono::steady_clock::now();
    {
        std::ofstream out(dir / "exchange_bench_out.csv", std::ios::binary);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM r", -1, &select, nullptr);
        std::string buffer;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int i = 0; i < 6; ++i) {
                if (i) buffer += ',';
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
                const bool text = i < 3 || i == 5;
                if (text) buffer += '"';
                if (t) buffer += t;
                if (text) buffer += '"';
            }
            buffer += "\r\n";
            ++s.exported;
            if (buffer.size() > (1 << 16)) {
                out << buffer;
                buffer.clear();
            }
        }
        out << buffer;
        sqlite3_finalize(select);
    }
    s.exportTime = Seconds(start);
    sqlite3_close(db);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int n = 100000;
    fs::path dir = fs::temp_directory_path();
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--quick") == 0) {
        quick = true;
        n = 5000;
        ++at;
    }
    if (at < argc) n = std::atoi(argv[at++]);
    if (at < argc) dir = argv[at++];
    {
        std::ofstream csv(dir / "exchange_bench.csv", std::ios::binary);
        csv << MakeCsv(n);
    }
    const Ours ours = RunOurs(dir, n);
    const Ours sqlite = RunSqlite(dir);
    const auto want = static_cast<std::uint32_t>(n);
    if (ours.imported != want || ours.exported != want || sqlite.imported != want ||
        sqlite.exported != want)
        BenchFail(Program, "record counts differ: " + std::to_string(ours.imported) + " " +
                               std::to_string(ours.exported) + " " +
                               std::to_string(sqlite.imported) + " " +
                               std::to_string(sqlite.exported));
    std::printf("%d records of 6 fields%s\n", n, quick ? " (quick)" : "");
    PrintJobHeader("s");
    PrintJob("import ASCII, indexed", ours.import, sqlite.import);
    PrintJob("export ASCII", ours.exportTime, sqlite.exportTime);
    for (const char* f : {"exchange_bench.csv", "exchange_bench.db", "exchange_bench.sqlite",
                          "exchange_bench_out.asc", "exchange_bench_out.csv"})
        fs::remove(dir / f);
    return 0;
}
