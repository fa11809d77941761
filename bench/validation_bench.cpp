// Checking a whole database against its rules beside the same job in SQLite.
//
// The job: N records (50,000 by default) of two fields, Code (text, Unique)
// holding "Item " and a number drawn from 0.8 N values, so that some codes
// repeat, and Grade (number, List of 1 to 5) holding 1 to 7. RevalidateAll
// rebuilds the invalid set; the marks are counted against what the data
// says they must be. SQLite does the same work: it empties a table of marks
// (record, field, rule bits) and fills it with one INSERT ... SELECT per rule.
// The check runs twice: durable (our flush with its fsync in the time;
// SQLite's COMMIT with the default rollback journal) and without durability
// (our commits skip the fsync; SQLite with journal_mode=OFF,
// synchronous=OFF). Each job prints one line: its name, our time, SQLite's
// time, the ratio ours / SQLite.
//
// Usage: validation_bench [--quick] [--dir DIRECTORY] [records]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/keyed_store.h"
#include "store/index_terms.h"
#include "validation/rule_checker.h"

using namespace vellumar;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Row {
    std::string code;
    int grade = 0;
};

struct Counts {
    long unique = 0;  // records marked for a repeated code
    long list = 0;    // records whose grade is not in the list
};

std::vector<Row> MakeRows(int n, Counts& expected) {
    std::mt19937 rng(1985);
    std::vector<Row> rows;
    std::map<std::string, int> seen;
    const int distinct = n * 4 / 5;
    for (int i = 0; i < n; ++i) {
        Row r;
        r.code = "Item " + std::to_string(rng() % static_cast<unsigned>(distinct));
        r.grade = 1 + static_cast<int>(rng() % 7);
        if (seen[r.code]++ > 0) ++expected.unique;
        if (r.grade > 5) ++expected.list;
        rows.push_back(r);
    }
    return rows;
}

Counts RunVellumar(const std::vector<Row>& rows, const std::string& path, bool durable,
                   double& fill, double& check) {
    HostFileSystem host;
    bench::NoSyncFileSystem noSync;
    FileSystem& files = durable ? static_cast<FileSystem&>(host) : noSync;
    bench::BenchEvents events("validation_bench");
    KeyedStore store(files, events);
    const int db = DatabaseChannel;
    auto start = Clock::now();
    if (!CreateDatabase(store, db, path))
        bench::BenchFail("validation_bench", "cannot create " + path);

    int catalogue = 0;
    store.OpenLevelNew(db, Key().add(TopFields), catalogue);
    std::string fields[2];
    const int types[2] = {1, 2};
    const std::uint8_t flags[2] = {0x01, 0x02};
    for (int i = 0; i < 2; ++i) {
        fields[i] = NextSerial(store, events, catalogue);
        const Key def = Key().add(TopFields).add(ItemsKey).append(fields[i]);
        store.StorePut(db, Key(def).add(1), i == 0 ? "Code" : "Grade");
        store.StorePut(db, Key(def).add(2), std::string(1, static_cast<char>(types[i])));
        store.StorePut(db, Key(def).add(7), std::string(1, static_cast<char>(flags[i])));
        store.StorePut(db, Key().add(TopIndexes).append(fields[i]).level(), {});
    }
    store.CloseChannel(catalogue);
    for (int grade = 1; grade <= 5; ++grade) {
        const std::string typed = std::to_string(grade);
        store.StorePut(db,
                       Key().add(TopFields).add(ItemsKey).append(fields[1]).add(9).add(
                           NormaliseValue(2, typed, 40)),
                       typed);
    }
    store.StoreMark(db, Key().add(TopFields).add(7).append(fields[1]));

    {
        int records = 0;
        store.OpenLevelNew(db, Key().add(TopRecords), records);
        RecordIndexer indexer(store, events, db);
        for (const Row& r : rows) {
            const std::string key = NextSerial(store, events, db);
            store.StorePut(records, Key().append(key).level(), {});
            store.StorePut(records, Key().append(key).append(fields[0]), r.code);
            store.StorePut(records, Key().append(key).append(fields[1]), std::to_string(r.grade));
            indexer.IndexRecord(key);
        }
        store.CloseChannel(records);
    }
    store.StoreFlushAll();
    fill = Seconds(start);

    start = Clock::now();
    ValidationChecker checker(store, events, db);
    checker.RevalidateAll();
    store.StoreFlushAll();
    check = Seconds(start);

    Counts got;
    const FieldKey code = FieldKeyFromComponent(fields[0]);
    const FieldKey grade = FieldKeyFromComponent(fields[1]);
    for (const std::string& record : checker.InvalidRecords()) {
        if (checker.IsMarkedInvalid(record, code, 0x01)) ++got.unique;
        if (checker.IsMarkedInvalid(record, grade, 0x02)) ++got.list;
    }
    store.StoreClose(db);
    return got;
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "validation_bench: sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

long CountQuery(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
    Check(sqlite3_step(st), db, sql);
    const long n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

Counts RunSqlite(const std::vector<Row>& rows, const std::string& path, bool durable,
                 double& check) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    auto exec = [db](const char* sql) {
        Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
    };
    if (!durable) exec(bench::SqliteNoSync);
    exec("BEGIN");
    exec("CREATE TABLE r (id INTEGER PRIMARY KEY, code TEXT, grade INTEGER)");
    exec(
        "CREATE TABLE invalid (record INTEGER, field INTEGER, bits INTEGER, "
        "PRIMARY KEY (record, field)) WITHOUT ROWID");
    exec("CREATE INDEX r_code ON r(code)");
    exec("CREATE TABLE grades (g INTEGER PRIMARY KEY)");
    exec("INSERT INTO grades VALUES (1), (2), (3), (4), (5)");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO r (code, grade) VALUES (?, ?)", -1, &ins, nullptr),
          db, "prepare");
    for (const Row& r : rows) {
        sqlite3_bind_text(ins, 1, r.code.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 2, r.grade);
        Check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");

    // The marks: field 1 (code) takes bit 1 for a repeated code, all but the
    // first record holding it; field 2 (grade) bit 2 for a grade not listed.
    const auto start = Clock::now();
    exec("BEGIN");
    exec("DELETE FROM invalid");
    exec(
        "INSERT INTO invalid SELECT id, 1, 1 FROM r WHERE id > (SELECT min(id) FROM r AS o "
        "WHERE o.code = r.code)");
    exec("INSERT INTO invalid SELECT id, 2, 2 FROM r WHERE grade NOT IN (SELECT g FROM grades)");
    exec("COMMIT");
    check = Seconds(start);
    Counts got;
    got.unique = CountQuery(db, "SELECT count(*) FROM invalid WHERE field = 1 AND bits & 1");
    got.list = CountQuery(db, "SELECT count(*) FROM invalid WHERE field = 2 AND bits & 2");
    sqlite3_close(db);
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 50000;
    std::string dir = std::filesystem::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            n = 5000;
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            n = std::atoi(arg.c_str());
        }
    }
    Counts expected;
    const std::vector<Row> rows = MakeRows(n, expected);
    std::printf("records %d, a Unique and a List rule\n", n);
    bench::PrintJobHeader("ms");
    bool ok = true;
    for (bool durable : {true, false}) {
        double fill = 0, check = 0, sqliteCheck = 0;
        const Counts got = RunVellumar(rows, dir + "/validation_bench.db", durable, fill, check);
        const Counts lite =
            RunSqlite(rows, dir + "/validation_bench.sqlite", durable, sqliteCheck);
        std::filesystem::remove(dir + "/validation_bench.db");
        std::filesystem::remove(dir + "/validation_bench.sqlite");
        bench::PrintJob(durable ? "revalidate-all" : "revalidate-all-nosync", check * 1e3,
                        sqliteCheck * 1e3);
        std::printf("  (ours: fill and index %.1f ms; marks: unique %ld (expected %ld, SQLite "
                    "%ld), list %ld (expected %ld, SQLite %ld))\n",
                    fill * 1e3, got.unique, expected.unique, lite.unique, got.list,
                    expected.list, lite.list);
        if (got.unique != expected.unique || got.list != expected.list ||
            lite.unique != expected.unique || lite.list != expected.list) {
            std::fprintf(stderr, "validation_bench: marks differ\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
