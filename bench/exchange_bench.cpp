// Import and export beside SQLite.
//
// The data: N (100,000 by default) synthetic CSV records of six fields (first
// name, last name, city: quoted text; amount, quantity: numbers; a date as
// quoted text), written once to a file. The jobs, each on a fresh database:
//   - import: our ImportRun into a new database with the six fields on its
//     layout (every record counted, computed, checked and indexed), then the
//     store's flush; SQLite reads the same file as its shell's .import does
//     (one transaction of prepared inserts) and then builds one index per
//     column;
//   - export: our ExportRun of every record to ASCII (the amount placed with
//     2 digits, the quantity with 0, so that numbers are written as numbers);
//     SQLite selects every row and writes the same CSV. Both files must come
//     out identical, byte for byte, but for the "0" before the point of an
//     amount below 1, which our number format leaves out.
// The jobs run twice: durable (our store with its journal and the commit's
// fsync, our export file synced when closed; SQLite's default rollback
// journal, its export file synced as well), which is the compared line, and
// "-nosync" (our commits skip the fsync and the export file is not synced;
// SQLite with journal_mode=OFF, synchronous=OFF, no sync of its file). Each
// job prints one line: its name, our time, SQLite's time, the ratio ours /
// SQLite. Lines of their own tell where each side's import time went (ours
// measured on the -nosync run). Beside each import line, "import,
// row-indexed" compares the same import of ours with SQLite's when its indexes
// exist before the rows come in, so that it keeps them row by row as ours
// are kept. Both sides must count N records.
//
// Usage: exchange_bench [--quick] [records] [directory]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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

// Writes `fd` fully; false on a failed write.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Host stream files whose writers are not synced when closed: the export
// side of the runs without durability.
class NoSyncStreams : public StreamFiles {
  public:
    explicit NoSyncStreams(HostFileSystem& host) : host_(host), streams_(host) {}
    std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) override {
        return streams_.openRead(name, status);
    }
    std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) override {
        const int fd = ::open(host_.hostPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        status = fd < 0 ? FileStatus::Cancelled : FileStatus::Ok;
        return fd < 0 ? nullptr : std::make_unique<Writer>(fd);
    }
    bool exists(const std::string& name) override { return streams_.exists(name); }
    std::string identity(const std::string& name) override { return streams_.identity(name); }

  private:
    class Writer : public ByteWriter {
      public:
        explicit Writer(int fd) : fd_(fd) {}
        ~Writer() override {
            if (fd_ >= 0) ::close(fd_);
        }
        bool write(std::string_view bytes) override { return WriteAll(fd_, bytes); }
        bool writeAt(std::uint64_t offset, std::string_view bytes) override {
            return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
        }
        bool close() override {
            const bool ok = ::close(fd_) == 0;
            fd_ = -1;
            return ok;
        }

      private:
        int fd_;
    };
    HostFileSystem& host_;
    HostStreamFiles streams_;
};

struct Ours {
    double import = 0, exportTime = 0;
    double indexing = 0;  // within import: from each record's check to the next record
    std::uint32_t imported = 0, exported = 0;
};

Ours RunOurs(const fs::path& dir, bool durable) {
    HostFileSystem host;
    NoSyncFileSystem noSync;
    FileSystem& files = durable ? static_cast<FileSystem&>(host) : noSync;
    HostStreamFiles hostStreams(host);
    NoSyncStreams noSyncStreams(host);
    StreamFiles& streams = durable ? static_cast<StreamFiles&>(hostStreams) : noSyncStreams;
    FileNameState names;
    BenchEvents events(Program);
    KeyedStore store(files, events);
    const std::string db = (dir / "exchange_bench.db").string();
    fs::remove(db);
    fs::remove(db + "-journal");
    if (!CreateDatabase(store, DatabaseChannel, db)) BenchFail(Program, "cannot create " + db);
    FieldCatalogue fields(store, events);
    LayoutModel layouts(fields);
    const int types[] = {TextField, TextField, TextField, NumberField, NumberField, DateField};
    const char* labels[] = {"First", "Last", "City", "Amount", "Quantity", "Date"};
    const int digits[] = {-1, -1, -1, 2, 0, -1};
    layouts.OpenCurrentItems();
    for (int i = 0; i < 6; ++i) {
        const FieldKey f = fields.CreateField(labels[i], types[i]);
        if (!layouts.PlaceField(f, 2 + i, 1, true)) BenchFail(Program, "cannot place a field");
        // The field sits after its label; numbers get their digits.
        const ItemPosition at{2 + i, 1 + LabelColumns};
        std::optional<LayoutItem> item = layouts.GetItem(at);
        if (!item) BenchFail(Program, "the placed field is missing");
        item->digits = static_cast<std::int8_t>(digits[i]);
        layouts.PutItem(at, *item);
    }
    store.StoreFlushAll();
    ValidationChecker checker(store, events);
    Ours ours;

    // Where the import's time goes, on the run without durability only so
    // that the compared run has no hooks.
    ImportEvents ie;
    std::chrono::steady_clock::time_point checkedAt;
    bool indexing = false;
    if (!durable) {
        ie.checked = [&](std::uint32_t, bool) {
            checkedAt = std::chrono::steady_clock::now();
            indexing = true;
        };
        ie.cancelRequested = [&] {
            if (indexing) ours.indexing += Seconds(checkedAt);
            indexing = false;
            return false;
        };
    }

    auto start = std::chrono::steady_clock::now();
    ImportRun importRun(store, events, files, streams, names, checker);
    ImportOpen open = importRun.Open(AsciiFormat, (dir / "exchange_bench.csv").string(), "", {});
    if (!open.source) BenchFail(Program, open.message);
    std::int32_t count = 0;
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

constexpr const char* Columns[] = {"first", "last", "city", "amount", "quantity", "date"};

struct Theirs {
    double import = 0, exportTime = 0;
    double indexing = 0;  // within import: the CREATE INDEX statements
    std::uint32_t imported = 0, exported = 0;
};

// SQLite's import; with indexesFirst the indexes exist before the rows are
// inserted (kept row by row, as ours are) and there is no export.
Theirs RunSqlite(const fs::path& dir, bool durable, bool indexesFirst) {
    const fs::path file = dir / "exchange_bench.sqlite";
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) BenchFail(Program, "SQLite open");
    if (!durable) Exec(db, SqliteNoSync);
    Exec(db, "CREATE TABLE r(first, last, city, amount, quantity, date)");
    auto createIndexes = [&] {
        for (const char* column : Columns) {
            const std::string sql =
                std::string("CREATE INDEX i_") + column + " ON r(" + column + ")";
            Exec(db, sql.c_str());
        }
    };
    Theirs s;
    auto start = std::chrono::steady_clock::now();
    {
        if (indexesFirst) createIndexes();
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
        const auto indexStart = std::chrono::steady_clock::now();
        if (!indexesFirst) createIndexes();
        s.indexing = Seconds(indexStart);
    }
    s.import = Seconds(start);
    if (indexesFirst) {
        sqlite3_close(db);
        return s;
    }

    start = std::chrono::steady_clock::now();
    {
        const int out = ::open((dir / "exchange_bench_out.csv").c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0) BenchFail(Program, "cannot create the SQLite export file");
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM r", -1, &select, nullptr);
        std::string buffer;
        bool ok = true;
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
                ok = ok && WriteAll(out, buffer);
                buffer.clear();
            }
        }
        ok = ok && WriteAll(out, buffer);
        if (durable) ok = ok && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        if (!ok) BenchFail(Program, "the SQLite export file could not be written");
        sqlite3_finalize(select);
    }
    s.exportTime = Seconds(start);
    sqlite3_close(db);
    return s;
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The CSV with ",0." written ",." as our number format writes an amount
// below 1.
std::string WithoutLeadingZeros(const std::string& csv) {
    std::string out;
    out.reserve(csv.size());
    for (std::size_t i = 0; i < csv.size(); ++i) {
        if (csv.compare(i, 3, ",0.") == 0) {
            out += ",.";
            i += 2;
        } else {
            out += csv[i];
        }
    }
    return out;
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
    std::printf("%d records of 6 fields%s\n", n, quick ? " (quick)" : "");
    PrintJobHeader("ms");
    const auto want = static_cast<std::uint32_t>(n);
    for (bool durable : {true, false}) {
        const Ours ours = RunOurs(dir, durable);
        const Theirs sqlite = RunSqlite(dir, durable, false);
        if (ours.imported != want || ours.exported != want || sqlite.imported != want ||
            sqlite.exported != want)
            BenchFail(Program, "record counts differ: " + std::to_string(ours.imported) + " " +
                                   std::to_string(ours.exported) + " " +
                                   std::to_string(sqlite.imported) + " " +
                                   std::to_string(sqlite.exported));
        if (Contents(dir / "exchange_bench_out.asc") !=
            WithoutLeadingZeros(Contents(dir / "exchange_bench_out.csv")))
            BenchFail(Program, "the two export files differ");
        const std::string tag = durable ? "" : "-nosync";
        PrintJob(durable ? "import ASCII, indexed" : "import ASCII-nosync", ours.import * 1e3,
                 sqlite.import * 1e3);
        std::printf("  (SQLite: %.0f ms loading the rows, %.0f ms building the six indexes)\n",
                    (sqlite.import - sqlite.indexing) * 1e3, sqlite.indexing * 1e3);
        // The same import against SQLite keeping its six indexes row by row,
        // as ours are kept: the indexes exist before the first row comes in.
        const Theirs first = RunSqlite(dir, durable, true);
        if (first.imported != want) BenchFail(Program, "SQLite lost rows");
        PrintJob("import, row-indexed" + tag, ours.import * 1e3, first.import * 1e3);
        if (!durable)
            std::printf("  (ours: %.0f ms reading and storing the records, %.0f ms indexing them)\n",
                        (ours.import - ours.indexing) * 1e3, ours.indexing * 1e3);
        PrintJob("export ASCII" + tag, ours.exportTime * 1e3, sqlite.exportTime * 1e3);
    }
    for (const char* f : {"exchange_bench.csv", "exchange_bench.db", "exchange_bench.db-journal",
                          "exchange_bench.sqlite", "exchange_bench_out.asc",
                          "exchange_bench_out.csv"})
        fs::remove(dir / f);
    return 0;
}
