// What the rollback journal costs: the same store jobs on a file on disk with
// the journal on and off (off: the same host files, commits still fsync, but
// they report themselves not durable, so the store keeps no journal), and
// beside them SQLite in its default rollback-journal mode (synchronous=FULL).
//   insert   N records of 60 bytes into a new file, one commit;
//   rewrite  every record of that committed file rewritten in place (each
//            block overwritten once: every image journaled), one commit;
//   commit   200 changes of one record each, a commit after each (ms per
//            commit), with the syncs counted per commit.
// The file must pass the structure check after each job, or the program fails.
//
// Usage: journal_bench [--quick] [--dir DIRECTORY] [N]   (default N = 100,000;
// --quick or VELLUMAR_BENCH_QUICK=1: N = 5,000 and 20 commits, a smoke test)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "platform/files.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "store/structure_check.h"

using namespace vellumar;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    bench::BenchFail("journal_bench", what);
}

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// Host files that sync as usual but say they are not durable: no journal.
class UnjournaledFileSystem : public bench::NonDurableFileSystem {
  public:
    UnjournaledFileSystem() : NonDurableFileSystem(true) {}
};

std::string RecordKey(int i) {
    return Key().add(5).addWord(static_cast<std::uint16_t>(i >> 16)).addWord(
        static_cast<std::uint16_t>(i & 0xFFFF));
}
std::string Value(int i, int round) {
    std::string v(60, static_cast<char>('a' + (i + round) % 26));
    std::memcpy(v.data(), &i, sizeof i);
    return v;
}

struct Times {
    double insert = 0, rewrite = 0, commit = 0;
};

void Check(FileSystem& files, const std::string& path) {
    FileStatus status = FileStatus::Ok;
    auto file = files.openBlockFile(path, status);
    if (!file) Fail("cannot open " + path);
    const CheckResult r = CheckStore(*file);
    if (!r.ok) Fail(path + ": " + FormatCheckResult(r));
}

Times RunStore(FileSystem& files, const std::string& path, int n, int commits) {
    Times t;
    bench::BenchEvents events("journal_bench");
    {
        KeyedStore store(files, events, 65536);
        if (!store.StoreCreate(DatabaseChannel, path)) Fail("cannot create " + path);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) store.StorePut(DatabaseChannel, RecordKey(i), Value(i, 0));
        store.StoreFlushAll();
        t.insert = Ms(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) store.StorePut(DatabaseChannel, RecordKey(i), Value(i, 1));
        store.StoreFlushAll();
        t.rewrite = Ms(start);
        start = std::chrono::steady_clock::now();
        for (int c = 0; c < commits; ++c) {
            store.StorePut(DatabaseChannel, RecordKey((c * 7919) % n), Value(c, 2));
            store.StoreFlushAll();
        }
        t.commit = Ms(start) / commits;
        store.StoreClose(DatabaseChannel);
    }
    Check(files, path);
    return t;
}

Times RunSqlite(const std::string& path, int n, int commits) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    auto exec = [&](const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(err ? err : sql);
    };
    exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-32768;"
         "CREATE TABLE r (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO r VALUES (?, ?)", -1, &put, nullptr);
    auto store = [&](int i, int round) {
        const std::string k = RecordKey(i), v = Value(i, round);
        sqlite3_bind_blob(put, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(put, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(put) != SQLITE_DONE) Fail("sqlite insert");
        sqlite3_reset(put);
    };
    Times t;
    auto start = std::chrono::steady_clock::now();
    exec("BEGIN");
    for (int i = 0; i < n; ++i) store(i, 0);
    exec("COMMIT");
    t.insert = Ms(start);
    start = std::chrono::steady_clock::now();
    exec("BEGIN");
    for (int i = 0; i < n; ++i) store(i, 1);
    exec("COMMIT");
    t.rewrite = Ms(start);
    start = std::chrono::steady_clock::now();
    for (int c = 0; c < commits; ++c) store((c * 7919) % n, 2);  // each its own transaction
    t.commit = Ms(start) / commits;
    sqlite3_finalize(put);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = std::getenv("VELLUMAR_BENCH_QUICK") != nullptr;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    int n = 100000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            n = std::atoi(a.c_str());
            if (n < 100) Fail("N must be at least 100");
        }
    }
    if (quick) n = 5000;
    const int commits = quick ? 20 : 200;
    const std::string tag = std::to_string(getpid());
    const std::string on = (dir / ("journal_on_" + tag + ".db")).string();
    const std::string off = (dir / ("journal_off_" + tag + ".db")).string();
    const std::string lite = (dir / ("journal_" + tag + ".sqlite")).string();

    HostFileSystem host;
    UnjournaledFileSystem unjournaled;
    const Times withJournal = RunStore(host, on, n, commits);
    if (std::filesystem::exists(on + "-journal")) Fail("a journal was left behind");
    const Times without = RunStore(unjournaled, off, n, commits);
    const Times sqlite = RunSqlite(lite, n, commits);
    for (const std::string& p : {on, off, lite, lite + "-journal"}) std::filesystem::remove(p);

    std::printf("N = %d records of 60 bytes, on disk, every commit with fsync\n", n);
    std::printf("%-14s %12s %12s %8s %12s %10s\n", "job", "journal ms", "no journal", "cost",
                "SQLite ms", "vs SQLite");
    auto line = [](const char* name, double a, double b, double s) {
        std::printf("%-14s %12.2f %12.2f %7.2fx %12.2f %9.2fx\n", name, a, b, b > 0 ? a / b : 0.0,
                    s, s > 0 ? a / s : 0.0);
    };
    line(("insert/" + std::to_string(n)).c_str(), withJournal.insert, without.insert,
         sqlite.insert);
    line(("rewrite/" + std::to_string(n)).c_str(), withJournal.rewrite, without.rewrite,
         sqlite.rewrite);
    line("commit (each)", withJournal.commit, without.commit, sqlite.commit);
    return 0;
}
