// Typing and adding records through the browse loop on the headless console.
//
// The database (an in-memory "nul:" file) holds N records of three fields
// (Name, a 5-line Notes text of width 50, Count), each indexed. Two jobs run
// through the real browse loop, record commands and field editor:
//   type  Add, Tab to Notes, type a 200-character paragraph, Esc;
//   add   Add, then 1,000 records typed field by field, each ended with F10.
// Each job is timed from the first key to the end of its script, less the
// same script without the measured keys, and given in keys per second. The
// program checks what the jobs left (the paragraph in the Notes lines, the
// count, the index entries of the added names) and the structure of the
// file, and fails when anything is wrong.
//
// Usage: records_bench [--quick]
//   --quick  N = 2,000 and 100 added records (also VELLUMAR_BENCH_QUICK=1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "browse/browse_loop.h"
#include "browse/record_commands.h"
#include "browse/word_wrap.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/recovery.h"
#include "store/structure_check.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/key.h"
#include "validation/rule_checker.h"

using namespace vellumar;

namespace {

void Check(bool ok, const char* what) {
    if (!ok) bench::BenchFail("records_bench", what);
}

struct Program {
    HostFileSystem files;
    bench::BenchEvents events{"records_bench"};
    KeyedStore store{files, events};
    HeadlessConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
    ValidationChecker checker{store, events};
    RecordCommands commands{checker};
    FieldKey name, notes, count;

    explicit Program(int records) {
        events.diskFull = bench::DiskFullAnswer::Compress;
        Check(CreateDatabase(store, DatabaseChannel, "nul:"), "create");
        FieldCatalogue fields(store, events);
        name = fields.CreateField("Name", TextField);
        notes = fields.CreateField("Notes", TextField);
        count = fields.CreateField("Count", NumberField);
        {
            LayoutModel model(fields);
            model.OpenLayout(model.CurrentLayoutKey());
            model.PutItem({2, 10}, LayoutItem::Placement(name, TextField, 30));
            for (int r = 1; r <= 5; ++r) {
                LayoutItem item = LayoutItem::Placement(notes, TextField, 50);
                item.row = static_cast<std::uint16_t>(r);
                item.height = 5;
                item.text = LayoutItem::PlacementText(notes, r, 5);
                model.PutItem({3 + r, 10}, item);
            }
            model.PutItem({10, 10}, LayoutItem::Placement(count, NumberField, 10));
        }
        RecordIndexer indexer(store, events, DatabaseChannel);
        for (int i = 0; i < records; ++i) {
            const std::string key = NextSerial(store, events, DatabaseChannel);
            const Key record = Key().add(TopRecords).append(key);
            store.StorePut(DatabaseChannel, Key(record).level(), {});
            store.StorePut(DatabaseChannel, Key(record).append(FieldKeyPath(name)),
                           "Person" + std::to_string(i));
            store.StorePut(DatabaseChannel, Key(record).append(FieldKeyPath(count)),
                           std::to_string(i));
            indexer.IndexRecord(key);
        }
        SetCount(records);
    }
    void SetCount(int n) {
        std::string value(5, '\0');
        for (int i = 0; i < 4; ++i) value[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), value);
    }
    int StoredCount() {
        std::string v;
        store.StoreGet(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), 5, v);
        int n = 0;
        for (int i = 4; i >= 1; --i) n = (n << 8) | static_cast<unsigned char>(v[i]);
        return n;
    }
    // Runs the browse loop over the script; the seconds it took.
    double Run(const std::string& script) {
        console.pushKeys(script);
        Browse b(store, events, screen, menus, keys, &commands);
        const auto start = std::chrono::steady_clock::now();
        try {
            b.BrowseFile();
        } catch (const ScriptEnded&) {
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::string LastRecord() {
        int ch = 0;
        store.OpenLevelNew(DatabaseChannel, Key().add(TopRecords), ch);
        std::string key;
        store.StoreSeekLast(ch);
        store.StorePrevKey(ch, MaxKeyLength, key);
        store.CloseChannel(ch);
        return key;
    }
    bool Indexed(const FieldKey& field, const std::string& term, const std::string& record) {
        return store.StoreExists(DatabaseChannel, Key()
                                                      .add(TopIndexes)
                                                      .append(FieldKeyPath(field))
                                                      .append(TermComponent(term))
                                                      .append(record));
    }
    std::string StructureCheck() {
        store.StoreFlushAll();
        MemoryBlockFile copy;
        std::vector<std::uint8_t> block(BlockSize);
        const std::uint32_t blocks = store.StoreBlockCount(DatabaseChannel);
        for (std::uint32_t n = 1; n <= blocks; ++n)
            if (store.StoreReadBlock(DatabaseChannel, n, block.data()))
                copy.writeBlock(n, block.data());
        return FormatCheckResult(CheckStore(copy));
    }
};

std::string Paragraph(std::size_t length) {
    std::mt19937 random(1985);
    std::string text;
    while (text.size() < length) {
        const int word = 2 + static_cast<int>(random() % 9);
        for (int i = 0; i < word && text.size() < length; ++i)
            text.push_back(static_cast<char>('a' + random() % 26));
        if (text.size() < length) text.push_back(' ');
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = std::getenv("VELLUMAR_BENCH_QUICK") != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    const int records = quick ? 2000 : 50000;
    const int added = quick ? 100 : 1000;

    Program p(records);
    std::printf("database: %d records\n", records);

    // Typing a paragraph into the 5-line field of a new record.
    const std::string text = Paragraph(200);
    const double typeBase = p.Run("{F2}a{Enter}{Tab}{Esc}");
    const std::string before = p.LastRecord();
    const double typeTime = p.Run("{F2}a{Enter}{Tab}" + text + "{Esc}");
    const std::string typed = p.LastRecord();
    Check(typed != before, "typed record kept");
    std::string joined;
    {
        int ch = 0;
        p.store.OpenLevelNew(DatabaseChannel,
                             Key().add(TopRecords).append(typed).append(FieldKeyPath(p.notes)), ch);
        std::string key;
        std::string line;
        p.store.StoreSeekFirst(ch);
        int lines = 0;
        while (p.store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, line)) {
            Check(line.size() <= 50, "line within the width");
            joined += line;
            ++lines;
        }
        p.store.CloseChannel(ch);
        Check(lines >= 4 && lines <= 5, "the paragraph on the field's lines");
    }
    Check(joined == text, "paragraph stored");
    Check(p.StoredCount() == records + 1, "count after typing");
    const double typeSeconds = std::max(typeTime - typeBase, 1e-9);
    std::printf("type: %zu characters into a 5-line field in %.3f s: %.0f keys/s\n", text.size(),
                typeSeconds, static_cast<double>(text.size()) / typeSeconds);

    // Adding records by keyboard, field by field.
    std::string script = "{F2}a{Enter}";
    std::string baseScript = "{F2}a{Enter}";
    std::size_t keys = 0;
    for (int i = 0; i < added; ++i) {
        const std::string entry =
            "Bench" + std::to_string(i) + "{Tab}{Tab}" + std::to_string(i) + "{F10}";
        keys += ParseKeyScript(entry).size();
        script += entry;
    }
    script += "{Esc}";
    baseScript += "{Esc}";
    const double addBase = p.Run(baseScript);
    const double addTime = p.Run(script);
    Check(p.StoredCount() == records + 1 + added, "count after adding");
    const std::string last = p.LastRecord();
    Check(p.Indexed(p.name, "Bench" + std::to_string(added - 1), last), "last added name indexed");
    const double addSeconds = std::max(addTime - addBase, 1e-9);
    std::printf("add: %d records (%zu keys) in %.3f s: %.0f keys/s, %.0f records/s\n", added, keys,
                addSeconds, static_cast<double>(keys) / addSeconds, added / addSeconds);

    const std::string check = p.StructureCheck();
    std::printf("structure check: %s\n", check.c_str());
    Check(check == "ok", "structure check");
    return 0;
}
