// Opening a database and showing its first record, whole process, beside
// SQLite's shell doing the same.
//
// The data: N (100,000 by default) records of six fields (as db_bench makes
// them), every field indexed and on the layout, in a database file; SQLite
// holds the same rows in a table with one index per column. The job, timed
// as a whole process from fork to exit and run R times (15 by default) in
// turn: the program on its headless console with an empty key script, so it
// opens the file, draws the first record and ends at the first key read;
// SQLite's shell (sqlite3) opening the file and printing its first row. The
// line printed: the job's name, our median, SQLite's median and the ratio of
// the medians (milliseconds of wall time).
//
// Usage: startup_bench [--quick] [--runs R] [--program PATH] [--shell PATH]
//                      [--keep] [--dir DIRECTORY] [records]
//   --program  the program to run (default: vellumar beside this benchmark's
//              directory, as the build lays them out)
//   --shell    SQLite's shell (default: sqlite3 on the PATH); without one the
//              SQLite side is skipped and says so
//   --keep     leaves both files in the directory and prints where
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "bench_support.h"
#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "platform/files.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/keyed_store.h"

using namespace vellumar;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    bench::BenchFail("startup_bench", what);
}

using bench::Row;

std::vector<Row> MakeRows(int n) {
    static const char* firsts[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Grete"};
    static const char* cities[] = {"Aachen", "Bergen", "Cork", "Dresden", "Essen", "Florence"};
    std::mt19937 rng(1985);
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Row r;
        r.first = firsts[rng() % 7];
        r.last = "Name" + std::to_string(rng() % 100000);
        r.city = cities[rng() % 6];
        bench::DrawFigures(rng, r, true);
        rows.push_back(std::move(r));
    }
    return rows;
}

void BuildOurs(const std::vector<Row>& rows, const std::string& path) {
    HostFileSystem files;
    bench::BenchEvents events("startup_bench");
    KeyedStore store(files, events);
    if (!CreateDatabase(store, DatabaseChannel, path)) Fail("cannot create " + path);
    FieldCatalogue catalogue(store, events);
    const char* names[6] = {"First", "Last", "City", "Amount", "Quantity", "Date"};
    const int types[6] = {TextField, TextField, TextField, NumberField, NumberField, DateField};
    std::vector<FieldKey> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(catalogue.CreateField(names[i], types[i]));
    LayoutModel(catalogue).AppendNewFields("");
    {
        RecordIndexer indexer(store, events, DatabaseChannel);
        for (const Row& r : rows) {
            const std::string record = NextSerial(store, events, DatabaseChannel);
            const std::string path = Key().add(TopRecords).append(record);
            store.StorePut(DatabaseChannel, Key(path).level(), {});
            const auto values = r.values();
            for (int i = 0; i < 6; ++i)
                store.StorePut(DatabaseChannel, Key(path).append(FieldKeyPath(keys[i])),
                               *values[i]);
            indexer.IndexRecord(record);
        }
    }
    std::string count(5, '\0');
    const std::size_t n = rows.size();
    for (int i = 0; i < 4; ++i) count[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), count);
    store.StoreClose(DatabaseChannel);
}

void BuildSqlite(const std::vector<Row>& rows, const std::string& path) {
    fs::remove(path);
    sqlite3* db = nullptr;
    bench::SqliteCheck("startup_bench", sqlite3_open(path.c_str(), &db), db, "open");
    bench::SqliteExec("startup_bench", db, "BEGIN");
    bench::SqliteFillRows("startup_bench", db,
                          "CREATE TABLE r (first TEXT, last TEXT, city TEXT, amount REAL, "
                          "quantity INTEGER, date TEXT)",
                          rows);
    bench::SqliteExec("startup_bench", db, "COMMIT");
    sqlite3_close(db);
}

// Runs argv[0] with the arguments in `dir`, output to /dev/null; returns
// the wall time from fork to exit in milliseconds (fails on a bad exit).
double RunProcess(const std::vector<std::string>& args, const fs::path& dir) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        std::vector<char*> raw;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(args[0] + " ended with status " + std::to_string(WEXITSTATUS(status)));
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    std::size_t from = 0;
    while (from <= all.size()) {
        const std::size_t end = std::min(all.find(':', from), all.size());
        const std::string candidate = all.substr(from, end - from) + "/" + name;
        if (end > from && Executable(candidate)) return candidate;
        from = end + 1;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000;
    int runs = 15;
    fs::path dir = fs::temp_directory_path();
    std::string program;
    std::string shell = OnPath("sqlite3");
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            n = 2000;
            runs = 3;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--shell" && i + 1 < argc) {
            shell = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (const int v = std::atoi(arg.c_str()); v > 0) {
            n = v;
        } else {
            std::fprintf(stderr,
                         "usage: startup_bench [--quick] [--runs R] [--program PATH] "
                         "[--shell PATH] [--keep] [--dir DIRECTORY] [records]\n");
            return 2;
        }
    }
    if (program.empty()) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        program = (self.parent_path().parent_path() / "vellumar").string();
    }
    if (!Executable(program)) Fail("no program at " + program + " (give --program)");
    program = fs::absolute(program).string();

    const std::string tag = std::to_string(::getpid());
    const fs::path work = dir / ("startup_bench_" + tag);
    fs::create_directories(work);
    const std::string ours = (work / "first.db").string();
    const std::string theirs = (work / "first.sqlite").string();
    const std::vector<Row> rows = MakeRows(n);
    BuildOurs(rows, ours);
    BuildSqlite(rows, theirs);

    const std::vector<std::string> ourArgs = {program, "--keys=", "--screen=/dev/null", ours};
    const std::vector<std::string> theirArgs = {shell, theirs, "SELECT * FROM r LIMIT 1"};
    std::vector<double> a, b;
    RunProcess(ourArgs, work);  // warm-up: the files in the page cache
    if (!shell.empty()) RunProcess(theirArgs, work);
    for (int i = 0; i < runs; ++i) {
        a.push_back(RunProcess(ourArgs, work));
        if (!shell.empty()) b.push_back(RunProcess(theirArgs, work));
    }
    std::printf("%d records, 6 fields indexed; whole process, median of %d runs in turn\n", n,
                runs);
    bench::PrintJobHeader("ms");
    if (shell.empty()) {
        std::printf("%-26s %11.2f %11s\n", "open+first-record", Median(a), "(no sqlite3)");
    } else {
        bench::PrintJob("open+first-record", Median(a), Median(b));
        std::printf("  (SQLite: %s opening the file and printing its first row)\n",
                    fs::path(shell).filename().c_str());
    }
    if (keep)
        std::printf("  files kept: %s, %s\n", ours.c_str(), theirs.c_str());
    else
        fs::remove_all(work);
    return 0;
}
