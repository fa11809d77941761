// The keyed store beside SQLite on index-style keys.
//
// The keys are marks (1)(field)(term)(record) as the field indexes hold them:
// ten fields, terms random words of 3 to 12 letters from a seeded generator,
// record keys handed out by a counter in the identifier code, one term per
// field and record. Each workload runs on a file on disk, in the store with a
// generous cache (StoreFlushAll counted in the time) and in SQLite with one
// WITHOUT ROWID table whose BLOB primary key holds the same key bytes (one
// transaction per workload, the same cache budget). The writing workloads run
// twice: durable (our flush and commit with its fsync in the time; SQLite's
// default rollback journal with synchronous=FULL) and without durability (our
// commits skip the fsync; SQLite with journal_mode=OFF, synchronous=OFF):
//   insert  every mark, in record order;
//   lookup  every mark once, in a shuffled order;
//   scan    each field's level in key order, every key read (one StoreWalk
//           through the field's level and its term levels vs SELECT ... WHERE
//           key BETWEEN ... ORDER BY key), one field at a time; scan-steps is
//           the same scan one StoreNext per entry (StoreNextOpen per term),
//           beside the same SQLite time;
//   delete  one field's level (StoreDelete vs DELETE ... WHERE key BETWEEN).
// Both sides must find every key and scan every mark, each in its own order:
// the store orders a level by component (a shorter term first only when it is
// a prefix), SQLite orders the raw key bytes (a term's length byte first). The
// scans are compared with the expected orders, and the store file must pass
// the structure check after the inserts and after the delete; otherwise the
// program fails.
//
// Usage: store_bench [--quick] [--find-limit] [--dir DIRECTORY] [N ...]
//   --quick       only N = 10,000 (also VELLUMAR_BENCH_QUICK=1): the smoke test
//   --find-limit  inserts marks until the file reaches the 65,535-block limit
//                 and prints how many fitted
//   N ...         the sizes to run (default 10,000, 100,000 and 1,000,000)
//
// Each job prints one line: its name (workload/N, "-nosync" for the run
// without durability), our time, SQLite's time and the ratio ours / SQLite.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/files.h"
#include "platform/recovery.h"
#include "store/structure_check.h"
#include "store/catalogue.h"
#include "store/keyed_store.h"
#include "store/key.h"

using namespace vellumar;

namespace {

constexpr int Fields = 10;
constexpr int IndexLevel = 1;
constexpr std::uint32_t BlockLimit = 65535;
// The largest default size: with --find-limit, 1,176,976 of these marks fit
// before the store first asks to compress.
constexpr int LargeN = 1000000;
// Buffers enough to hold a full file (32 MiB); SQLite gets the same budget.
constexpr int CacheBuffers = 65536;
constexpr int SqliteCacheKiB = CacheBuffers / 2;

[[noreturn]] void Fail(const std::string& what) {
    bench::BenchFail("store_bench", what);
}

// The marks in the order they are inserted: record by record, one per field.
struct Workload {
    std::vector<std::string> keys;    // full keys from the top level
    std::vector<std::string> fields;  // field key components
};

std::string RandomWord(std::mt19937& rng) {
    std::string w(3 + rng() % 10, ' ');
    for (char& c : w) c = static_cast<char>('A' + rng() % 26);
    return w;
}

Workload MakeWorkload(int n) {
    Workload w;
    std::string field = MakeComponent(std::string(1, '\0'));
    for (int f = 0; f < Fields; ++f) {
        field = SerialAfter(field);
        w.fields.push_back(field);
    }
    std::mt19937 rng(1985);
    std::string record = MakeComponent(std::string(1, '\0'));
    w.keys.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (i % Fields == 0) record = SerialAfter(record);
        w.keys.push_back(Key()
                             .add(IndexLevel)
                             .append(w.fields[static_cast<std::size_t>(i % Fields)])
                             .add(RandomWord(rng))
                             .append(record));
    }
    return w;
}

std::string FieldLevel(const Workload& w, int f) {
    return Key().add(IndexLevel).append(w.fields[static_cast<std::size_t>(f)]);
}

using Clock = std::chrono::steady_clock;
double Millis(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// FNV-1a over a sequence of keys, to compare the order both sides scanned.
struct OrderHash {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

// The scan orders both sides must produce: the store's by components, SQLite's
// by bytes.
struct Orders {
    std::uint64_t store = 0, bytes = 0;
};

Orders ExpectedOrders(const Workload& w) {
    Orders o;
    OrderHash store, bytes;
    for (int f = 0; f < Fields; ++f) {
        std::vector<SplitResult> marks;
        std::vector<std::string> raw;
        for (std::size_t i = static_cast<std::size_t>(f); i < w.keys.size(); i += Fields) {
            marks.push_back(SplitKey(w.keys[i]));
            raw.push_back(w.keys[i]);
        }
        std::sort(marks.begin(), marks.end(), [](const SplitResult& a, const SplitResult& b) {
            const int c = CompareComponents(a.components[2], b.components[2]);
            return c != 0 ? c < 0 : CompareComponents(a.components[3], b.components[3]) < 0;
        });
        std::sort(raw.begin(), raw.end());
        for (const SplitResult& m : marks) {
            const std::string key = Key()
                                        .add(IndexLevel)
                                        .add(m.components[1])
                                        .add(m.components[2])
                                        .add(m.components[3]);
            store.add(key.data(), key.size());
        }
        for (const std::string& key : raw) bytes.add(key.data(), key.size());
    }
    o.store = store.h;
    o.bytes = bytes.h;
    return o;
}

struct Times {
    double insert = 0, lookup = 0, scan = 0, stepScan = 0, erase = 0;
    long found = 0, scanned = 0, stepped = 0, remaining = 0;
    std::uint64_t order = 0, stepOrder = 0;
    std::uint32_t blocks = 0;
};

void CheckFile(FileSystem& files, const std::string& path, const char* when) {
    FileStatus status = FileStatus::Ok;
    std::unique_ptr<BlockFile> file = files.openBlockFile(path, status);
    if (!file) Fail(std::string("cannot reopen the store file ") + when);
    const CheckResult check = CheckStore(*file);
    if (!check.ok) Fail(std::string("store check ") + when + ": " + FormatCheckResult(check));
}

void Open(KeyedStore& store, const std::string& path) {
    if (!store.StoreOpen(DatabaseChannel, path)) {
        Fail("cannot open " + path + " (StoreError " + std::to_string(store.StoreErrorCode()) +
             ")");
    }
}

Times RunStore(const Workload& w, const std::vector<std::size_t>& probe, const std::string& path,
               int eraseField, bool durable) {
    HostFileSystem host;
    bench::NoSyncFileSystem noSync;
    FileSystem& files = durable ? static_cast<FileSystem&>(host) : noSync;
    bench::BenchEvents events("store_bench");
    Times t;
    const int db = DatabaseChannel;
    {
        KeyedStore store(files, events, CacheBuffers);
        const auto start = Clock::now();
        if (!store.StoreCreate(db, path)) Fail("cannot create " + path);
        for (const std::string& key : w.keys) store.StoreMark(db, key);
        store.StoreFlushAll();
        t.insert = Millis(start);
        t.blocks = store.StoreBlockCount(db);
        store.StoreClose(db);
    }
    CheckFile(host, path, "after the inserts");
    {
        KeyedStore store(files, events, CacheBuffers);
        std::string value;
        const auto start = Clock::now();
        Open(store, path);
        for (std::size_t i : probe) t.found += store.StoreGet(db, w.keys[i], MaxValueLength, value);
        t.lookup = Millis(start);
        store.StoreClose(db);
    }
    {
        // The walk the program uses where it reads many entries.
        KeyedStore store(files, events, CacheBuffers);
        OrderHash order;
        std::string term;
        const int field = 21;
        const auto start = Clock::now();
        Open(store, path);
        for (int f = 0; f < Fields; ++f) {
            const std::string prefix = FieldLevel(w, f);
            store.StoreOpenLevel(db, prefix, field);
            store.StoreWalk(field, true, [&](const WalkEntry& e) {
                if (e.depth == 0) {
                    term.assign(e.key);
                    return true;
                }
                order.add(prefix.data(), prefix.size());
                order.add(term.data(), term.size());
                order.add(e.key.data(), e.key.size());
                ++t.scanned;
                return true;
            });
            store.StoreClose(field);
        }
        t.scan = Millis(start);
        t.order = order.h;
        store.StoreClose(db);
    }
    {
        // The same scan one step per call.
        KeyedStore store(files, events, CacheBuffers);
        OrderHash order;
        std::string term, record, value;
        const int field = 21, terms = 22;
        const auto start = Clock::now();
        Open(store, path);
        for (int f = 0; f < Fields; ++f) {
            const std::string prefix = FieldLevel(w, f);
            store.StoreOpenLevel(db, prefix, field);
            while (store.StoreNextOpen(field, MaxKeyLength, term, terms)) {
                while (store.StoreNext(terms, MaxKeyLength, record, 0, value)) {
                    order.add(prefix.data(), prefix.size());
                    order.add(term.data(), term.size());
                    order.add(record.data(), record.size());
                    ++t.stepped;
                }
                store.StoreClose(terms);
            }
            store.StoreClose(field);
        }
        t.stepScan = Millis(start);
        t.stepOrder = order.h;
        store.StoreClose(db);
    }
    {
        KeyedStore store(files, events, CacheBuffers);
        const auto start = Clock::now();
        Open(store, path);
        store.StoreDelete(db, FieldLevel(w, eraseField));
        store.StoreFlushAll();
        t.erase = Millis(start);
        if (store.StoreExists(db, FieldLevel(w, eraseField)))
            Fail("the deleted level is still there");
        for (const std::string& key : w.keys) t.remaining += store.StoreExists(db, key);
        store.StoreClose(db);
    }
    CheckFile(host, path, "after the delete");
    return t;
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        Fail(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
    }
}

class Sqlite {
  public:
    Sqlite(const std::string& path, bool durable) {
        Check(sqlite3_open(path.c_str(), &db_), db_, "open");
        exec(("PRAGMA cache_size=-" + std::to_string(SqliteCacheKiB)).c_str());
        if (!durable) exec(bench::SqliteNoSync);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void exec(const char* sql) {
        Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        Check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_, sql);
        return s;
    }
    void step(sqlite3_stmt* s, const char* what) { Check(sqlite3_step(s), db_, what); }
    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

void BindBlob(sqlite3_stmt* s, int i, const std::string& bytes) {
    sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

Times RunSqlite(const Workload& w, const std::vector<std::size_t>& probe, const std::string& path,
                int eraseField, bool durable) {
    Times t;
    std::filesystem::remove(path);
    {
        const auto start = Clock::now();
        Sqlite db(path, durable);
        db.exec("BEGIN");
        db.exec("CREATE TABLE marks (key BLOB PRIMARY KEY) WITHOUT ROWID");
        sqlite3_stmt* insert = db.prepare("INSERT INTO marks VALUES (?)");
        for (const std::string& key : w.keys) {
            BindBlob(insert, 1, key);
            db.step(insert, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        db.exec("COMMIT");
        t.insert = Millis(start);
    }
    {
        const auto start = Clock::now();
        Sqlite db(path, durable);
        db.exec("BEGIN");
        sqlite3_stmt* get = db.prepare("SELECT 1 FROM marks WHERE key = ?");
        for (std::size_t i : probe) {
            BindBlob(get, 1, w.keys[i]);
            t.found += sqlite3_step(get) == SQLITE_ROW;
            sqlite3_reset(get);
        }
        sqlite3_finalize(get);
        db.exec("COMMIT");
        t.lookup = Millis(start);
    }
    {
        OrderHash order;
        const auto start = Clock::now();
        Sqlite db(path, durable);
        db.exec("BEGIN");
        sqlite3_stmt* scan =
            db.prepare("SELECT key FROM marks WHERE key BETWEEN ?1 AND ?2 ORDER BY key");
        for (int f = 0; f < Fields; ++f) {
            const std::string low = FieldLevel(w, f), high = low + '\xFF';
            BindBlob(scan, 1, low);
            BindBlob(scan, 2, high);
            int rc = 0;
            while ((rc = sqlite3_step(scan)) == SQLITE_ROW) {
                order.add(sqlite3_column_blob(scan, 0),
                          static_cast<std::size_t>(sqlite3_column_bytes(scan, 0)));
                ++t.scanned;
            }
            Check(rc, db.handle(), "scan");
            sqlite3_reset(scan);
        }
        sqlite3_finalize(scan);
        db.exec("COMMIT");
        t.scan = Millis(start);
        t.order = order.h;
    }
    {
        const auto start = Clock::now();
        Sqlite db(path, durable);
        db.exec("BEGIN");
        sqlite3_stmt* erase = db.prepare("DELETE FROM marks WHERE key BETWEEN ?1 AND ?2");
        const std::string low = FieldLevel(w, eraseField), high = low + '\xFF';
        BindBlob(erase, 1, low);
        BindBlob(erase, 2, high);
        db.step(erase, "delete");
        sqlite3_finalize(erase);
        db.exec("COMMIT");
        t.erase = Millis(start);
        sqlite3_stmt* count = db.prepare("SELECT count(*) FROM marks");
        db.step(count, "count");
        t.remaining = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    return t;
}

// Inserts marks of an endless workload until the store will not take another
// block, and prints how many fitted.
int FindLimit(const std::filesystem::path& dir) {
    const std::string path =
        (dir / ("store_bench_limit_" + std::to_string(getpid()) + ".db")).string();
    const Workload w = MakeWorkload(1500000);
    HostFileSystem files;
    bench::BenchEvents events("store_bench");
    events.diskFull = bench::DiskFullAnswer::Abort;  // --find-limit stops at the first ask
    long fitted = 0;
    std::uint32_t blocks = 0;
    {
        KeyedStore store(files, events, CacheBuffers);
        if (!store.StoreCreate(DatabaseChannel, path)) Fail("cannot create " + path);
        try {
            for (const std::string& key : w.keys) {
                store.StoreMark(DatabaseChannel, key);
                ++fitted;
            }
        } catch (Abort&) {
            // The store asked to compress: the limit is reached.
        }
        blocks = store.StoreBlockCount(DatabaseChannel);
        store.StoreClose(DatabaseChannel);
    }
    CheckFile(files, path, "at the block limit");
    std::filesystem::remove(path);
    std::printf("%ld marks fitted in %u blocks (limit %u)%s\n", fitted, blocks, BlockLimit,
                fitted == static_cast<long>(w.keys.size()) ? "; the workload ran out first" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* quickEnv = std::getenv("VELLUMAR_BENCH_QUICK");
    bool quick = quickEnv != nullptr && std::strcmp(quickEnv, "1") == 0;
    bool findLimit = false;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--find-limit") {
            findLimit = true;
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (const int n = std::atoi(arg.c_str()); n >= Fields) {
            sizes.push_back(n);
        } else {
            std::fprintf(stderr,
                         "usage: store_bench [--quick] [--find-limit] [--dir DIRECTORY] [N ...]\n");
            return 2;
        }
    }
    if (findLimit) return FindLimit(dir);
    if (quick) sizes = {10000};
    if (sizes.empty()) sizes = {10000, 100000, LargeN};

    const std::string tag = std::to_string(getpid());
    const std::string ours = (dir / ("store_bench_" + tag + ".db")).string();
    const std::string theirs = (dir / ("store_bench_" + tag + ".sqlite")).string();
    std::printf("both sides on disk; durable: our rollback journal and fsync at commit, SQLite's "
                "default rollback journal with synchronous=FULL; -nosync: neither "
                "waits for the disk\n");
    bench::PrintJobHeader("ms");
    bool agree = true;
    for (int n : sizes) {
        const Workload w = MakeWorkload(n);
        std::vector<std::size_t> probe(w.keys.size());
        for (std::size_t i = 0; i < probe.size(); ++i) probe[i] = i;
        std::shuffle(probe.begin(), probe.end(), std::mt19937(7));
        const int eraseField = 3;
        const Orders expected = ExpectedOrders(w);
        const long n0 = n;
        const long level = n0 / Fields + (n0 % Fields > eraseField ? 1 : 0);
        auto name = [n](const char* job) { return std::string(job) + "/" + std::to_string(n); };

        for (bool durable : {true, false}) {
            const Times v = RunStore(w, probe, ours, eraseField, durable);
            const Times s = RunSqlite(w, probe, theirs, eraseField, durable);
            if (durable) {
                bench::PrintJob(name("insert"), v.insert, s.insert);
                bench::PrintJob(name("lookup"), v.lookup, s.lookup);
                bench::PrintJob(name("scan"), v.scan, s.scan);
                bench::PrintJob(name("scan-steps"), v.stepScan, s.scan);
                bench::PrintJob(name("delete"), v.erase, s.erase);
                std::printf("  file of N=%d: %u blocks of %u\n", n, v.blocks, BlockLimit);
            } else {
                bench::PrintJob(name("insert-nosync"), v.insert, s.insert);
                bench::PrintJob(name("delete-nosync"), v.erase, s.erase);
            }
            const bool ok = v.found == n0 && s.found == n0 && v.scanned == n0 &&
                            s.scanned == n0 && v.stepped == n0 && v.order == expected.store &&
                            v.stepOrder == expected.store &&
                            s.order == expected.bytes && v.remaining == n0 - level &&
                            s.remaining == n0 - level;
            if (!ok) {
                std::fprintf(stderr,
                             "store_bench: N=%d: found %ld/%ld, scanned %ld/%ld, order %s/%s, "
                             "remaining %ld/%ld (expected %ld)\n",
                             n, v.found, s.found, v.scanned, s.scanned,
                             v.order == expected.store ? "right" : "WRONG",
                             s.order == expected.bytes ? "right" : "WRONG", v.remaining,
                             s.remaining, n0 - level);
                agree = false;
            }
            std::filesystem::remove(ours);
            std::filesystem::remove(theirs);
        }
    }
    return agree ? 0 : 1;
}
