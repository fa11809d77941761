// The browse loop on a large file: CPU time to handle and draw one key.
//
// A database of N records (default 50,000) with nine data fields (five Text,
// four Number) and a Total of one Number field, all ten on the standard
// layout, in a store kept in memory ("nul:"). The loop's own ReadCommand and
// DispatchKey run on the headless console with the keys queued: PgDn through
// the records, PgUp back, Down and Up between the fields, Right along a
// field, Down below the window (one-row scrolls), Ctrl+Home back to the
// top (a full redraw). The record commands are bound as in the program, so a
// page key re-wraps the record it shows. The first redraw computes the Total over every record; every later
// redraw must serve it from the cache (9), which the program checks along
// with the record reached by the page keys. Times are CPU time of the process.
//
// Usage: browse_bench [--quick] [N]
//   --quick  N = 5,000 and fewer keys (also VELLUMAR_BENCH_QUICK=1): the smoke test
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "browse/browse_loop.h"
#include "browse/record_commands.h"
#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/recovery.h"
#include "store/catalogue.h"
#include "store/key.h"
#include "validation/rule_checker.h"

using namespace vellumar;

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Result {
    double meanMicros = 0;
    double maxMicros = 0;
};

// Queues the key and runs one pass of the loop: read, dispatch, draw.
Result RunKeys(HeadlessConsole& console, Browse& b, const std::string& keyName, int count) {
    Result r;
    double total = 0;
    for (int i = 0; i < count; ++i) {
        console.pushKeys(keyName);
        const double start = CpuSeconds();
        b.ReadCommand();
        b.DispatchKey();
        const double took = CpuSeconds() - start;
        total += took;
        r.maxMicros = std::max(r.maxMicros, took * 1e6);
        if (b.SummaryComputed) {
            std::fprintf(stderr, "a summary was computed again after %s\n", keyName.c_str());
            std::exit(1);
        }
    }
    r.meanMicros = total / count * 1e6;
    return r;
}

void Report(const char* what, int count, const Result& r) {
    std::printf("  %-28s %6d keys  mean %8.2f us  max %8.2f us CPU\n", what, count, r.meanMicros,
                r.maxMicros);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = std::getenv("VELLUMAR_BENCH_QUICK") != nullptr;
    int n = 50000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            n = std::atoi(argv[i]);
    }
    if (quick) n = 5000;
    const int pages = quick ? 500 : 5000;

    HostFileSystem files;
    bench::BenchEvents events("browse_bench");
    KeyedStore store(files, events, KeyedStore::DefaultBuffers);
    if (!CreateDatabase(store, DatabaseChannel, "nul:")) {
        std::fprintf(stderr, "cannot create the database\n");
        return 1;
    }
    FieldCatalogue fields(store, events);
    std::vector<FieldKey> texts;
    std::vector<FieldKey> numbers;
    for (int i = 0; i < 5; ++i)
        texts.push_back(fields.CreateField("Text " + std::to_string(i), TextField));
    for (int i = 0; i < 4; ++i)
        numbers.push_back(fields.CreateField("Number " + std::to_string(i), NumberField));
    const FieldKey total = fields.CreateField("Total", SummaryField);
    fields.SetSummarySpec(total, SummarySpec{SummaryKind::Total, numbers[0]});
    LayoutModel(fields).MakeStandardLayout();

    double start = CpuSeconds();
    std::vector<std::string> keys;
    keys.reserve(n);
    double expectedTotal = 0;
    for (int r = 0; r < n; ++r) {
        const std::string key = NextSerial(store, events, DatabaseChannel);
        keys.push_back(key);
        const std::string record = Key().add(TopRecords).append(key).bytes();
        store.StorePut(DatabaseChannel, Key(record).level(), {});
        for (std::size_t f = 0; f < texts.size(); ++f)
            store.StorePut(DatabaseChannel, Key(record).append(FieldKeyPath(texts[f])),
                           "Record " + std::to_string(r) + " text " + std::to_string(f));
        for (std::size_t f = 0; f < numbers.size(); ++f)
            store.StorePut(DatabaseChannel, Key(record).append(FieldKeyPath(numbers[f])),
                           std::to_string(r * 10 + static_cast<int>(f)));
        expectedTotal += r * 10;
    }
    std::string count(5, '\0');
    for (int i = 0; i < 4; ++i) count[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), count);
    std::printf("browse_bench: %d records, 10 fields on the layout (built in %.2f s CPU)\n", n,
                CpuSeconds() - start);

    HeadlessConsole console;
    Screen screen(console);
    KeyReader reader(console, screen);
    Menus menus(console, screen, reader);
    // The record commands as the program binds them: a page key re-wraps the
    // record it shows.
    ValidationChecker checker(store, events);
    RecordCommands commands(checker);
    Browse b(store, events, screen, menus, reader, &commands);

    start = CpuSeconds();
    b.OpenBrowse();
    b.Redisplay();
    const double firstDraw = CpuSeconds() - start;
    if (!b.SummaryComputed) {
        std::fprintf(stderr, "the first redraw did not compute the Total\n");
        return 1;
    }
    std::string cached;
    store.StoreGet(DatabaseChannel,
                   Key().add(TopSummaries).add(0).append(FieldKeyPath(total)).bytes(), 255, cached);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.0f", expectedTotal);
    if (cached != expected) {
        std::fprintf(stderr, "Total %s, expected %s\n", cached.c_str(), expected);
        return 1;
    }
    start = CpuSeconds();
    b.Redisplay();
    const double cachedDraw = CpuSeconds() - start;
    if (b.SummaryComputed) {
        std::fprintf(stderr, "the second redraw computed the Total again\n");
        return 1;
    }
    std::printf("  Total over %d records: computed in %.2f ms CPU; redisplay from cache %.1f us\n",
                n, firstDraw * 1e3, cachedDraw * 1e6);

    const Result down = RunKeys(console, b, "{PgDn}", pages);
    if (b.CurrentRecordKey != keys[pages]) {
        std::fprintf(stderr, "PgDn did not reach record %d\n", pages);
        return 1;
    }
    const Result up = RunKeys(console, b, "{PgUp}", pages);
    if (b.CurrentRecordKey != keys[0]) {
        std::fprintf(stderr, "PgUp did not come back to the first record\n");
        return 1;
    }
    const Result cursorDown = RunKeys(console, b, "{Down}", 8);
    const Result cursorUp = RunKeys(console, b, "{Up}", 8);
    const Result right = RunKeys(console, b, "{Right}", 40);
    // From the window's last row each Down scrolls by one row and draws only it.
    b.CursorRow = 21;
    b.nav.ShowCursor(b.CursorRow, b.CursorColumn);
    const Result scroll = RunKeys(console, b, "{Down}", 40);
    if (b.WindowTopRow != 40) {
        std::fprintf(stderr, "Down did not scroll row by row\n");
        return 1;
    }
    const Result jump = RunKeys(console, b, "{Ctrl+Home}", 1);
    Report("PgDn (next record)", pages, down);
    Report("PgUp (previous record)", pages, up);
    Report("Down (cursor)", 8, cursorDown);
    Report("Up (cursor)", 8, cursorUp);
    Report("Right (cursor)", 40, right);
    Report("Down (one-row scroll)", 40, scroll);
    Report("Ctrl+Home (full redraw)", 1, jump);
    std::printf("browse_bench: ok\n");
    return 0;
}
