// Indexing and sorting a database beside the same job in SQLite.
//
// The job: 100,000 synthetic records of six fields (first name, last name,
// city: text; amount, quantity: numbers; date) are added to a new database
// file, every field indexed; then the records are sorted on city and last
// name and walked in that order. SQLite does the same with a table, one
// index per column, one transaction, and ORDER BY over the two columns.
// SQLite sorts lazily while the query is walked, so sorting and walking are
// compared as one figure.
//
// The job runs twice: durable (our flushes commit with fsync, in the time;
// SQLite's default rollback journal) and without durability (our commits
// skip the fsync; SQLite with journal_mode=OFF, synchronous=OFF). Each job
// prints one line: its name, our time, SQLite's time, the ratio ours / SQLite.
//
// Usage: db_bench [records] [directory]
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_support.h"
#include "platform/files.h"
#include "platform/recovery.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/keyed_store.h"
#include "store/sorted_cursor.h"
#include "store/sort_tree.h"

using namespace vellumar;

namespace {

using bench::Row;

std::vector<Row> MakeRows(int n) {
    return bench::MakeSyllableRows(
        n,
        {"Aachen",   "Bergen",   "Cork",       "Dresden",   "Essen",    "Florence",
         "Geneva",   "Hamburg",  "Innsbruck",  "Jena",      "Kiel",     "Lyon",
         "Madrid",   "Nantes",   "Oslo",       "Porto",     "Quimper",  "Riga",
         "Salzburg", "Turin",    "Uppsala",    "Valencia",  "Warsaw",   "York",
         "Zurich",   "New York", "San Remo",   "Las Palmas", "St Gallen", "Bad Ems"},
        true);
}

class NoProgress : public SortProgress {
  public:
    void show(int, const std::string&) override {}
    bool cancelled() override { return false; }
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Times {
    double add = 0, index = 0, sort = 0, walk = 0;  // add: the records alone, within index
    long walked = 0;
};

Times RunVellumar(const std::vector<Row>& rows, const std::string& path, bool durable) {
    HostFileSystem host;
    bench::NoSyncFileSystem noSync;
    FileSystem& files = durable ? static_cast<FileSystem&>(host) : noSync;
    bench::BenchEvents events("db_bench");
    KeyedStore store(files, events);
    Times t;
    const int db = DatabaseChannel;

    auto start = Clock::now();
    if (!CreateDatabase(store, db, path)) {
        std::fprintf(stderr, "db_bench: cannot create %s\n", path.c_str());
        std::exit(1);
    }
    std::array<std::string, 6> fields;
    bench::DefineRowFields(store, events, db, fields);
    int records = 0;
    store.OpenLevelNew(db, Key().add(TopRecords), records);
    const std::vector<std::string> keys =
        bench::AddRowRecords(store, events, db, records, rows, fields);
    t.add = Seconds(start);
    {
        RecordIndexer indexer(store, events, db);
        for (const std::string& key : keys) indexer.IndexRecord(key);
    }
    store.StoreFlushAll();
    t.index = Seconds(start);

    // Sort on city, then last name.
    start = Clock::now();
    store.StorePut(db, Key().add(TopFields).add(ItemsKey).append(fields[2]).add(4),
                   std::string("\x00\x01\x00", 3));
    store.StorePut(db, Key().add(TopFields).add(ItemsKey).append(fields[1]).add(4),
                   std::string("\x00\x02\x00", 3));
    NoProgress progress;
    if (BuildSortTree(store, events, db, records, progress) != SortBuilt) std::exit(1);
    store.StoreFlushAll();
    t.sort = Seconds(start);

    start = Clock::now();
    {
        MetaTree cursor(store, events);
        std::string key;
        int level = 0;
        for (bool ok = cursor.SortedFirst(db, BrowseSlot, MaxIdentifierLength, key); ok;
             ok = cursor.SortedNext(BrowseSlot, 0, level, MaxIdentifierLength, key)) {
            ++t.walked;
        }
        cursor.SortedClose(BrowseSlot);
    }
    t.walk = Seconds(start);
    store.CloseChannel(records);
    store.StoreClose(db);
    return t;
}

void Check(int rc, sqlite3* db, const char* what) {
    bench::SqliteCheck("db_bench", rc, db, what);
}

Times RunSqlite(const std::vector<Row>& rows, const std::string& path, bool durable) {
    Times t;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    auto start = Clock::now();
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    auto exec = [db](const char* sql) { bench::SqliteExec("db_bench", db, sql); };
    if (!durable) exec(bench::SqliteNoSync);
    exec("BEGIN");
    bench::SqliteFillRows(
        "db_bench", db,
        "CREATE TABLE r (first TEXT, last TEXT, city TEXT, amount REAL, quantity INTEGER, date "
        "TEXT)",
        rows);
    exec("COMMIT");
    t.index = Seconds(start);

    // SQLite sorts while it walks: the ORDER BY query's first row is the sort.
    start = Clock::now();
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT rowid FROM r ORDER BY city, last", -1, &query, nullptr),
          db, "prepare");
    int rc = sqlite3_step(query);
    t.sort = Seconds(start);
    start = Clock::now();
    while (rc == SQLITE_ROW) {
        ++t.walked;
        rc = sqlite3_step(query);
    }
    Check(rc, db, "select");
    sqlite3_finalize(query);
    t.walk = Seconds(start);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::filesystem::path dir =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const std::string ours = (dir / "db_bench_vellumar.db").string();
    const std::string theirs = (dir / "db_bench_sqlite.db").string();
    const std::vector<Row> rows = MakeRows(n);

    std::printf("%d records, 6 fields, every field indexed, sort on 2 fields\n", n);
    bench::PrintJobHeader("ms");
    bool ok = true;
    for (bool durable : {true, false}) {
        const Times v = RunVellumar(rows, ours, durable);
        const Times s = RunSqlite(rows, theirs, durable);
        const std::string tag = durable ? "" : "-nosync";
        bench::PrintJob("add+index" + tag, v.index * 1e3, s.index * 1e3);
        std::printf("  (ours: %.1f ms adding the records, %.1f ms indexing them)\n", v.add * 1e3,
                    (v.index - v.add) * 1e3);
        bench::PrintJob("sort+walk" + tag, (v.sort + v.walk) * 1e3, (s.sort + s.walk) * 1e3);
        std::printf("  (ours: %.1f ms building the sort tree, %.1f ms walking it; SQLite: "
                    "%.1f ms to the first row, %.1f ms for the rest)\n",
                    v.sort * 1e3, v.walk * 1e3, s.sort * 1e3, s.walk * 1e3);
        bench::PrintJob("whole-job" + tag, (v.index + v.sort + v.walk) * 1e3,
                        (s.index + s.sort + s.walk) * 1e3);
        if (v.walked != n || s.walked != n) {
            std::fprintf(stderr, "db_bench: records walked: ours %ld, SQLite %ld, of %d\n",
                         v.walked, s.walked, n);
            ok = false;
        }
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
    }
    return ok ? 0 : 1;
}
