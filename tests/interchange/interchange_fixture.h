// A small database in memory for the export and import tests: a Text field,
// a Number placed with 2 digits, a Number placed with digits -1 (exported as
// text), a Date, a Calculation and a two-line Text, with records that hold a
// quote, a backslash, an empty value, a negative number and a long text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fields/field_catalogue.h"
#include "fields/formula.h"
#include "interchange/export_run.h"
#include "interchange/import_run.h"
#include "interchange/record_values.h"
#include "layouts/layout_model.h"
#include "platform/stream_files.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "support/test_database.h"
#include "validation/rule_checker.h"

namespace vellumar::test {

using vellumar::testing::K;

// What a value is set to: one text, or the lines of a long text.
using Lines = std::vector<std::string>;

// One database in memory with the sample fields and helpers.
class SampleDatabase {
  public:
    vellumar::testing::TestDatabase db;
    FieldCatalogue fields{db.store, db.events};
    ValidationChecker checker{db.store, db.events};

    FieldKey name, amount, code, due, total, notes;

    // Defines the six fields and places them on the first layout, one per line.
    void DefineSample() {
        name = fields.CreateField("Name", TextField);
        amount = fields.CreateField("Amount in $", NumberField);
        code = fields.CreateField("Code", NumberField);
        due = fields.CreateField("Due date", DateField);
        total = fields.CreateField("Total", CalculationField);
        notes = fields.CreateField("Notes", TextField);
        const CatalogueFormulaNames formulaNames(fields);
        const CompiledFormula f =
            CompileFormula("Amount in $*2", kFormulaCodeCapacity, total, formulaNames);
        ASSERT_TRUE(f.ok) << f.message;
        fields.SetFormula(total, "Amount in $*2", f.code);
        Place(name, 1, 12, 1, -1);
        Place(amount, 2, 10, 1, 2);
        Place(code, 3, 6, 1, -1);
        Place(due, 4, 10, 1, -1);
        Place(total, 5, 12, 1, 2);
        Place(notes, 6, 20, 2, -1);
    }

    // Places the field at (line, 21) with the width, height and digits.
    void Place(const FieldKey& field, int line, int width, int height, int digits) {
        LayoutModel layout(fields);
        layout.OpenLayout(layout.CurrentLayoutKey());
        const int type = fields.FieldType(field);
        for (int row = 1; row <= height; ++row) {
            LayoutItem item = LayoutItem::Placement(field, type, width);
            item.row = static_cast<std::uint16_t>(row);
            item.height = static_cast<std::uint16_t>(height);
            item.digits = static_cast<std::int8_t>(digits);
            item.text = LayoutItem::PlacementText(field, row, height);
            layout.PutItem({line + row - 1, 21}, item);
        }
    }

    LayoutKey CurrentLayout() {
        LayoutModel layout(fields);
        return layout.CurrentLayoutKey();
    }

    // A record with the values (a value of several lines is stored as a
    // level of lines), computed and indexed; the count in (2)(4) follows.
    std::string AddRecord(const std::vector<std::pair<FieldKey, Lines>>& values) {
        const std::string record = NextSerial(db.store, db.events, DatabaseChannel);
        ChannelGuard ch(db.store);
        db.store.StoreCreateLevel(DatabaseChannel, Key().add(5).append(record), ch);
        for (const auto& [field, lines] : values) {
            if (lines.size() == 1) {
                db.store.StorePut(ch, FieldKeyPath(field), lines[0]);
                continue;
            }
            ChannelGuard level(db.store);
            db.store.StoreCreateLevel(ch, FieldKeyPath(field), level);
            std::uint16_t n = 0;
            for (const std::string& line : lines) db.store.StorePut(level, Key().addWord(++n), line);
        }
        RecalculateRecord(db.store, CalculationCodes(fields), ch);
        ch.close();
        IndexRecord(db.store, db.events, DatabaseChannel, record);
        WriteRecordCount(db.store, DatabaseChannel, ++count);
        return record;
    }

    void AddSampleRecords() {
        AddRecord({{name, {"Ann \"Al\" Lee"}},
                   {amount, {"1234.5"}},
                   {code, {"42"}},
                   {due, {"12/24/2026"}},
                   {notes, {"First line\x11", "second line"}}});
        AddRecord({{name, {"back\\slash"}}, {amount, {"-17.25"}}, {due, {"1/2/1999"}}});
        AddRecord({{name, {"Zed"}}, {code, {"7"}}});
    }

    // Exports every record in key order.
    ExportOutcome Export(MemoryStreamFiles& streams, FileNameState& names, int type,
                         const std::string& file, ExportEvents events = {}) {
        ExportRun run(db.store, db.events, db.files, streams, names);
        ExportRequest request;
        request.type = type;
        request.destination = file;
        request.outputLayout = CurrentLayout();
        request.setCount = count;
        request.today = Date{24, 12, 2026};
        ChannelGuard all(db.store);
        db.store.StoreOpenLevel(DatabaseChannel, K({5}), all);
        LevelRecords records(db.store, all);
        return run.Run(request, records, events);
    }

    // Imports the file into this database through its current layout.
    ImportOutcome Import(MemoryStreamFiles& streams, FileNameState& names, int type,
                         const std::string& file, ImportEvents events = {},
                         std::string* message = nullptr) {
        ImportRun run(db.store, db.events, db.files, streams, names, checker);
        ImportOpen open = run.Open(type, file, "test.db", [](int e) {
            return "store error " + std::to_string(e);
        });
        if (message) *message = open.message;
        if (!open.source) return {};
        std::int32_t records = static_cast<std::int32_t>(count);
        ImportOutcome out = run.Run(*open.source, CurrentLayout(), records, events);
        count = static_cast<std::uint32_t>(records);
        return out;
    }

    std::vector<std::vector<std::string>> Records() {
        return Records(db.store, DatabaseChannel, {name, amount, code, due, total, notes});
    }
    // The values of every record, field by field (pieces joined with "|").
    static std::vector<std::vector<std::string>> Records(KeyedStore& store, int dbChannel,
                                                         const std::vector<FieldKey>& which) {
        std::vector<std::vector<std::string>> out;
        ChannelGuard all(store);
        store.StoreOpenLevel(dbChannel, K({5}), all);
        std::string key;
        store.StoreSeekFirst(all);
        while (store.StoreNextKey(all, MaxIdentifierLength, key)) {
            ChannelGuard record(store);
            store.StoreOpenLevel(all, key, record);
            std::vector<std::string> row;
            for (const FieldKey& f : which) {
                std::string joined;
                for (const std::string& p : ReadPieces(store, record, f))
                    joined += (joined.empty() ? "" : "|") + p;
                row.push_back(joined);
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    // The golden file's bytes. With VELLUMAR_WRITE_GOLDEN set, `actual` is
    // written as the new golden file first (to be read and checked by hand).
    static std::string Golden(const std::string& file, const std::string& actual) {
        if (std::getenv("VELLUMAR_WRITE_GOLDEN"))
            std::ofstream(GoldenPath(file), std::ios::binary) << actual;
        return Fixture(file);
    }
    static std::string GoldenPath(const std::string& file) {
        const std::string here = __FILE__;
        return here.substr(0, here.rfind('/') + 1) + "golden/" + file;
    }
    // A file of the golden folder as it is.
    static std::string Fixture(const std::string& file) {
        std::ifstream in(GoldenPath(file), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::uint32_t count = 0;
};

class InterchangeTest : public ::testing::Test {
  protected:
    SampleDatabase source;
    MemoryStreamFiles streams;
    FileNameState names;
};

}  // namespace vellumar::test
