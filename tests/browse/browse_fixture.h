// A fresh database, console, screen, key reader and menus for each browse
// test, helpers that put fields, layouts and records into the file through
// the catalogue and the store, and a console that keeps the screen as it was
// at every key read.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browse/browse_loop.h"
#include "fields/formula.h"
#include "fields/field_catalogue.h"
#include "support/test_database.h"
#include "layouts/layout_model.h"
#include "platform/headless.h"
#include "store/field_index.h"
#include "support/screen_cells.h"

namespace vellumar::browsetest {

using Grid = std::array<std::array<Cell, Console::Cols>, Console::Rows>;

// Keeps the cells and the cursor at every read of a key; onRead runs first.
class FrameConsole : public HeadlessConsole {
  public:
    explicit FrameConsole(bool colour = true) : HeadlessConsole(colour) {}
    struct Frame {
        Grid cells;
        int cursorRow = 0;
        int cursorCol = 0;
    };
    std::vector<Frame> frames;
    std::function<void(int read)> onRead;

    KeyEvent readKey() override {
        if (onRead) onRead(static_cast<int>(frames.size()));
        Frame f;
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Cols; ++c) f.cells[r][c] = cell(r, c);
        f.cursorRow = cursorRow();
        f.cursorCol = cursorCol();
        frames.push_back(f);
        return HeadlessConsole::readKey();
    }
};

// The bytes and attributes of count cells of a row.
inline std::string Bytes(const Grid& g, int row, int col, int count) {
    std::string s;
    for (int c = col; c < col + count; ++c) s.push_back(static_cast<char>(g[row][c].ch));
    return s;
}
inline std::string Attrs(const Grid& g, int row, int col, int count) {
    std::string s;
    for (int c = col; c < col + count; ++c) s.push_back(static_cast<char>(g[row][c].attr));
    return s;
}
// The column where the message line shows a message of that length: framed
// by blanks from column 3 while it fits, else as far left as needed.
inline int MessageColumn(std::size_t length) {
    const int framed = static_cast<int>(length) + (length < 80 ? 1 : 0) + (length + 1 < 80 ? 1 : 0);
    const int start = 3 + framed <= 80 ? 3 : 80 - framed;
    return start + (length + 1 < 80 ? 1 : 0);
}
using testsupport::Fill;
inline std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

class BrowseFixture : public ::testing::Test {
  protected:
    explicit BrowseFixture(bool colour = true) : console(colour) {}

    FieldKey AddField(const std::string& name, int type) { return fields.CreateField(name, type); }
    FieldKey AddCalculation(const std::string& name, const std::string& formula) {
        const FieldKey key = fields.CreateField(name, CalculationField);
        CatalogueFormulaNames names(fields);
        const CompiledFormula compiled = CompileFormula(formula, kFormulaCodeCapacity, key, names);
        EXPECT_TRUE(compiled.ok) << compiled.message;
        fields.SetFormula(key, formula, compiled.code);
        return key;
    }
    FieldKey AddSummary(const std::string& name, SummaryKind kind, const FieldKey& of) {
        const FieldKey key = fields.CreateField(name, SummaryField);
        fields.SetSummarySpec(key, SummarySpec{kind, of});
        return key;
    }
    // Every field with its label, from line 2, as the current layout.
    void StandardLayout() {
        LayoutModel model(fields);
        model.MakeStandardLayout();
    }
    // Layout items put straight onto the current layout.
    void PutItem(int line, int column, const LayoutItem& item) {
        LayoutModel model(fields);
        model.OpenLayout(model.CurrentLayoutKey());
        model.PutItem({line, column}, item);
    }
    // A record with the values, indexed, counted in (2)(4). Returns its key.
    std::string AddRecord(const std::vector<std::pair<FieldKey, std::string>>& values) {
        const std::string key = NextSerial(db.store, db.events, DatabaseChannel);
        db.store.StorePut(DatabaseChannel, Key().add(TopRecords).append(key).level(), {});
        for (const auto& [field, value] : values)
            db.store.StorePut(DatabaseChannel,
                              Key().add(TopRecords).append(key).append(FieldKeyPath(field)), value);
        IndexRecord(db.store, db.events, DatabaseChannel, key);
        ++records;
        std::string count(5, '\0');
        for (int i = 0; i < 4; ++i) count[1 + i] = static_cast<char>((records >> (8 * i)) & 0xFF);
        db.store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), count);
        return key;
    }
    std::string Value(const std::string& record, const FieldKey& field) {
        return db.Get(Key().add(TopRecords).append(record).append(FieldKeyPath(field)));
    }

    // A fresh browse state over the database.
    Browse& NewBrowse(BrowseCommands* commands = nullptr) {
        browse.reset();
        browse = std::make_unique<Browse>(db.store, db.events, screen, menus, keys, commands);
        return *browse;
    }
    // Runs the loop on a fresh browse state until the script ends (or the file is closed).
    // True when the user closed the file.
    bool Run(const std::string& script, BrowseCommands* commands = nullptr) {
        console.frames.clear();
        console.pushKeys(script);
        Browse& b = NewBrowse(commands);
        try {
            b.BrowseFile();
            return true;
        } catch (const ScriptEnded&) {
            return false;
        }
    }
    // The screen at the last key read.
    const Grid& Last() const { return console.frames.back().cells; }
    // The text of the message line (row 23) from column 4.
    std::string Message(const Grid& g, std::size_t length) const {
        return Bytes(g, 23, 4, static_cast<int>(length));
    }

    vellumar::testing::TestDatabase db;
    FrameConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
    FieldCatalogue fields{db.store, db.events};
    std::unique_ptr<Browse> browse;
    std::uint32_t records = 0;
};

}  // namespace vellumar::browsetest
