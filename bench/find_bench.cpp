// Finding records by pattern beside the same queries in SQLite.
//
// The data: 100,000 synthetic records of six fields (first name, last name,
// city: text; amount, quantity: numbers; date), every field indexed on both
// sides (SQLite: one index per column, the name columns COLLATE NOCASE so
// that LIKE 'prefix%' runs on its index). The jobs, each run several times
// and the best time kept:
//   - a word prefix in the last name ("mil", LIKE 'mil%');
//   - a number range in the amount ("1000..2000", BETWEEN 1000 AND 2000);
//   - a page of two fields, city and first name (WHERE city = ? AND first = ?).
// Our search reads only index entries and key sets into a found-set level of
// the file, and counts the keys as it writes them; SQLite steps its query to
// the end, counting the rows, and, as a second figure that also keeps what it
// found, inserts the row ids into a table of its own (INSERT INTO found
// SELECT ..., one transaction). Both counts must agree, and after the runs
// our found set is counted in the file (outside the time) against them.
// SQLite's COMMIT of the kept rows writes its pages to the file (without
// syncing); the line "kept+written" times ours with the same step, the
// changed blocks written to the file by StoreFlushAll.
// Each job prints one line: its name, our time, SQLite's time, the ratio
// ours / SQLite.
//
// Usage: find_bench [--quick] [records] [directory]
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_support.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/keyed_store.h"
#include "store/pattern_search.h"

using namespace vellumar;

namespace {

using bench::Row;

std::vector<Row> MakeRows(int n) {
    return bench::MakeSyllableRows(
        n,
        {"Aachen",  "Bergen",   "Boston",  "Cork",     "Dresden",  "Essen",
         "Florence", "Geneva",  "Hamburg", "Innsbruck", "Jena",    "Kiel",
         "Lyon",    "Madrid",   "Nantes",  "Oslo",     "Porto",    "Quimper",
         "Riga",    "Salzburg", "Turin",   "Uppsala",  "Valencia", "Warsaw",
         "York",    "Zurich",   "Denver",  "Austin",   "Ghent",    "Lund"},
        false);
}

using Clock = std::chrono::steady_clock;
double Millis(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

class NoCancel : public SearchCancel {
  public:
    bool cancelled() override { return false; }
};

struct Job {
    const char* name;
    // Our page: (field number 0..5, pattern) entries.
    std::vector<std::pair<int, std::string>> page;
    const char* sql;
};

const std::vector<Job>& Jobs() {
    static const std::vector<Job> jobs = {
        {"word prefix", {{1, "mil"}}, "SELECT rowid FROM r WHERE last LIKE 'mil%'"},
        {"number range", {{3, "1000..2000"}},
         "SELECT rowid FROM r WHERE amount BETWEEN 1000 AND 2000"},
        {"two-field page", {{2, "Boston"}, {0, "Anna"}},
         "SELECT rowid FROM r WHERE city = 'Boston' AND first = 'Anna'"},
    };
    return jobs;
}

constexpr int Repeats = 5;

struct Result {
    double millis = 1e30;
    double flushedMillis = 1e30;  // ours with the changed blocks written to the file
    long count = 0;
};

class Ours {
  public:
    Ours(const std::vector<Row>& rows, const std::string& path)
        : events_("find_bench"), store_(files_, events_) {
        const int db = DatabaseChannel;
        if (!CreateDatabase(store_, db, path)) bench::BenchFail("find_bench", "cannot create file");
        bench::DefineRowFields(store_, events_, db, fields_);
        std::vector<std::string> keys;
        {
            ChannelGuard records(store_);
            store_.StoreOpenLevel(db, Key().add(TopRecords), records);
            keys = bench::AddRowRecords(store_, events_, db, records, rows, fields_);
        }
        RecordIndexer indexer(store_, events_, db);
        for (const std::string& key : keys) indexer.IndexRecord(key);
        store_.StoreFlushAll();
    }
    ~Ours() { store_.StoreClose(DatabaseChannel); }

    Result Run(const Job& job) {
        const int db = DatabaseChannel;
        // The page.
        store_.StorePut(db, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
        const Key page = Key().add(TopFindPatterns).add(ItemsKey).add(1);
        store_.StorePut(db, Key(page).level(), {});
        for (const auto& [field, pattern] : job.page)
            store_.StorePut(db, Key(page).append(fields_[field]), pattern);
        Result best;
        std::vector<std::string> written;
        // Without and then with the changed blocks written to the file at the
        // end, as SQLite's COMMIT writes its pages.
        for (bool flush : {false, true}) {
            for (int i = 0; i < Repeats; ++i) {
                const auto start = Clock::now();
                store_.StorePut(db, Key().add(TopFoundSet).level(), {});
                ChannelGuard pages(store_), found(store_);
                store_.StoreOpenLevel(db, Key().add(TopFindPatterns).add(ItemsKey), pages);
                store_.StoreOpenLevel(db, Key().add(TopFoundSet), found);
                NoCancel cancel;
                if (SearchPatternsWithKeys(store_, events_, pages, db, found, cancel, written) !=
                    SearchDone)
                    bench::BenchFail("find_bench", "the search did not finish");
                if (flush) store_.StoreFlushAll();
                // Counted as written, as SQLite counts the rows it steps over.
                double& time = flush ? best.flushedMillis : best.millis;
                time = std::min(time, Millis(start));
                best.count = static_cast<long>(written.size());
            }
        }
        // Outside the time: the found set in the file holds what was counted.
        ChannelGuard found(store_);
        store_.StoreOpenLevel(db, Key().add(TopFoundSet), found);
        if (CountEntries(store_, found) != best.count)
            bench::BenchFail("find_bench", "the found set holds another count");
        return best;
    }

  private:
    bench::NoSyncFileSystem files_;
    bench::BenchEvents events_;
    KeyedStore store_;
    std::array<std::string, 6> fields_;
};

void Check(int rc, sqlite3* db, const char* what) {
    bench::SqliteCheck("find_bench", rc, db, what);
}

class Theirs {
  public:
    Theirs(const std::vector<Row>& rows, const std::string& path) {
        std::filesystem::remove(path);
        Check(sqlite3_open(path.c_str(), &db_), db_, "open");
        Exec(bench::SqliteNoSync);
        Exec("BEGIN");
        bench::SqliteFillRows("find_bench", db_,
                              "CREATE TABLE r (first TEXT COLLATE NOCASE, last TEXT COLLATE "
                              "NOCASE, city TEXT COLLATE NOCASE, amount REAL, quantity "
                              "INTEGER, date TEXT)",
                              rows);
        Exec("CREATE TABLE found (id INTEGER PRIMARY KEY)");
        Exec("COMMIT");
        Exec("ANALYZE");
    }
    ~Theirs() { sqlite3_close(db_); }

    Result Run(const Job& job) {
        Result best;
        for (int i = 0; i < Repeats; ++i) {
            const auto start = Clock::now();
            sqlite3_stmt* query = nullptr;
            Check(sqlite3_prepare_v2(db_, job.sql, -1, &query, nullptr), db_, "prepare");
            long count = 0;
            int rc = 0;
            while ((rc = sqlite3_step(query)) == SQLITE_ROW) ++count;
            Check(rc, db_, "select");
            sqlite3_finalize(query);
            best.millis = std::min(best.millis, Millis(start));
            best.count = count;
        }
        return best;
    }
    // The same query, its row ids kept in the table `found` (emptied first).
    Result Keep(const Job& job) {
        Result best;
        const std::string insert = std::string("INSERT INTO found ") + job.sql;
        for (int i = 0; i < Repeats; ++i) {
            const auto start = Clock::now();
            Exec("BEGIN");
            Exec("DELETE FROM found");
            Exec(insert.c_str());
            Exec("COMMIT");
            best.millis = std::min(best.millis, Millis(start));
            best.count = sqlite3_changes(db_);
        }
        return best;
    }
    // The query plan's first line (to show that an index is used).
    std::string Plan(const char* sql) {
        const std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
        sqlite3_stmt* query = nullptr;
        Check(sqlite3_prepare_v2(db_, explain.c_str(), -1, &query, nullptr), db_, "prepare");
        std::string plan;
        while (sqlite3_step(query) == SQLITE_ROW) {
            if (!plan.empty()) plan += "; ";
            plan += reinterpret_cast<const char*>(sqlite3_column_text(query, 3));
        }
        sqlite3_finalize(query);
        return plan;
    }

  private:
    void Exec(const char* sql) { bench::SqliteExec("find_bench", db_, sql); }
    sqlite3* db_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick) ++arg;
    const int n = argc > arg ? std::atoi(argv[arg]) : (quick ? 5000 : 100000);
    const std::filesystem::path dir = argc > arg + 1 ? std::filesystem::path(argv[arg + 1])
                                                     : std::filesystem::temp_directory_path();
    const std::string ours = (dir / "find_bench_vellumar.db").string();
    const std::string theirs = (dir / "find_bench_sqlite.db").string();
    const std::vector<Row> rows = MakeRows(n);
    bool agree = true;
    {
        Ours us(rows, ours);
        Theirs them(rows, theirs);
        std::printf("%d records, 6 fields, every field indexed; best of %d runs\n", n, Repeats);
        bench::PrintJobHeader("ms");
        for (const Job& job : Jobs()) {
            const Result a = us.Run(job);
            const Result b = them.Run(job);
            const Result kept = them.Keep(job);
            bench::PrintJob(std::string(job.name) + " (" + std::to_string(a.count) + " found)",
                            a.millis, b.millis);
            bench::PrintJob(std::string(job.name) + ", kept", a.millis, kept.millis);
            bench::PrintJob(std::string(job.name) + ", kept+written", a.flushedMillis,
                            kept.millis);
            if (!quick) std::printf("  SQLite plan: %s\n", them.Plan(job.sql).c_str());
            if (a.count != b.count || a.count != kept.count) {
                std::fprintf(stderr, "find_bench: %s: ours found %ld, SQLite %ld\n", job.name,
                             a.count, b.count);
                agree = false;
            }
        }
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    return agree ? 0 : 1;
}
