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
// the file; SQLite steps its query to the end, counting the rows, and, as a
// second figure that also keeps what it found, inserts the row ids into a
// table of its own (INSERT INTO found SELECT ..., one transaction). Both
// counts must agree.
// Each job prints one line: its name, our time, SQLite's time, the ratio
// ours / SQLite.
//
// Usage: find_bench [--quick] [records] [directory]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/keyed_store.h"
#include "store/pattern_search.h"

using namespace vellumar;

namespace {

struct Row {
    std::string first, last, city, amount, quantity, date;
};

std::vector<Row> MakeRows(int n) {
    static const char* firsts[] = {"Anna", "Ben",  "Clara", "David", "Eva",   "Felix", "Grete",
                                   "Hans", "Ida",  "Jonas", "Karin", "Lukas", "Mia",   "Noah",
                                   "Olga", "Paul", "Rosa",  "Simon", "Tara",  "Uwe"};
    static const char* syllables[] = {"ber",  "man", "son", "ke",  "ler", "dorf", "ham",
                                      "wick", "ton", "mil", "gar", "ros", "ly",   "van"};
    static const char* cities[] = {"Aachen",  "Bergen",   "Boston",  "Cork",     "Dresden",
                                   "Essen",   "Florence", "Geneva",  "Hamburg",  "Innsbruck",
                                   "Jena",    "Kiel",     "Lyon",    "Madrid",   "Nantes",
                                   "Oslo",    "Porto",    "Quimper", "Riga",     "Salzburg",
                                   "Turin",   "Uppsala",  "Valencia", "Warsaw",  "York",
                                   "Zurich",  "Denver",   "Austin",  "Ghent",    "Lund"};
    std::mt19937 rng(1985);
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Row r;
        r.first = firsts[rng() % 20];
        r.last = syllables[rng() % 14];
        r.last[0] = static_cast<char>(r.last[0] - 32);
        r.last += syllables[rng() % 14];
        r.last += syllables[rng() % 14];
        r.city = cities[rng() % 30];
        r.amount = std::to_string(rng() % 100000);
        r.quantity = std::to_string(static_cast<int>(rng() % 2000) - 1000);
        r.date = std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) + "/" +
                 std::to_string(1950 + rng() % 60);
        rows.push_back(std::move(r));
    }
    return rows;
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
    long count = 0;
};

class Ours {
  public:
    Ours(const std::vector<Row>& rows, const std::string& path)
        : events_("find_bench"), store_(files_, events_) {
        const int db = DatabaseChannel;
        if (!CreateDatabase(store_, db, path)) bench::BenchFail("find_bench", "cannot create file");
        const int types[6] = {1, 1, 1, 2, 2, 3};
        {
            ChannelGuard fieldLevel(store_);
            store_.StoreOpenLevel(db, Key().add(TopFields), fieldLevel);
            for (int i = 0; i < 6; ++i) {
                fields_[i] = NextSerial(store_, events_, fieldLevel);
                const Key def = Key().add(TopFields).add(ItemsKey).append(fields_[i]);
                store_.StorePut(db, Key(def).add(1), "Field " + std::to_string(i + 1));
                store_.StorePut(db, Key(def).add(2), std::string(1, static_cast<char>(types[i])));
                store_.StorePut(db, Key().add(TopIndexes).append(fields_[i]).level(), {});
            }
        }
        std::vector<std::string> keys;
        {
            ChannelGuard records(store_);
            store_.StoreOpenLevel(db, Key().add(TopRecords), records);
            for (const Row& r : rows) {
                const std::string key = NextSerial(store_, events_, db);
                store_.StorePut(records, Key().append(key).level(), {});
                const std::string* values[6] = {&r.first,  &r.last,     &r.city,
                                                &r.amount, &r.quantity, &r.date};
                for (int i = 0; i < 6; ++i)
                    store_.StorePut(records, Key().append(key).append(fields_[i]), *values[i]);
                keys.push_back(key);
            }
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
        for (int i = 0; i < Repeats; ++i) {
            const auto start = Clock::now();
            store_.StorePut(db, Key().add(TopFoundSet).level(), {});
            ChannelGuard pages(store_), found(store_);
            store_.StoreOpenLevel(db, Key().add(TopFindPatterns).add(ItemsKey), pages);
            store_.StoreOpenLevel(db, Key().add(TopFoundSet), found);
            NoCancel cancel;
            if (SearchPatterns(store_, events_, pages, db, found, cancel) != SearchDone)
                bench::BenchFail("find_bench", "the search did not finish");
            const int count = CountEntries(store_, found);
            best.millis = std::min(best.millis, Millis(start));
            best.count = count;
        }
        return best;
    }

  private:
    bench::NoSyncFileSystem files_;
    bench::BenchEvents events_;
    KeyedStore store_;
    std::string fields_[6];
};

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        bench::BenchFail("find_bench", std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

class Theirs {
  public:
    Theirs(const std::vector<Row>& rows, const std::string& path) {
        std::filesystem::remove(path);
        Check(sqlite3_open(path.c_str(), &db_), db_, "open");
        Exec(bench::SqliteNoSync);
        Exec("BEGIN");
        Exec("CREATE TABLE r (first TEXT COLLATE NOCASE, last TEXT COLLATE NOCASE, city TEXT "
             "COLLATE NOCASE, amount REAL, quantity INTEGER, date TEXT)");
        for (const char* col : {"first", "last", "city", "amount", "quantity", "date"}) {
            const std::string sql = std::string("CREATE INDEX i_") + col + " ON r(" + col + ")";
            Exec(sql.c_str());
        }
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db_, "INSERT INTO r VALUES (?,?,?,?,?,?)", -1, &insert, nullptr),
              db_, "prepare");
        for (const Row& r : rows) {
            sqlite3_bind_text(insert, 1, r.first.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.last.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, r.city.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, std::atof(r.amount.c_str()));
            sqlite3_bind_int(insert, 5, std::atoi(r.quantity.c_str()));
            sqlite3_bind_text(insert, 6, r.date.c_str(), -1, SQLITE_STATIC);
            Check(sqlite3_step(insert), db_, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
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
    void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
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
