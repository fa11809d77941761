// Test support for the layout editor: a database in memory, the headless
// console with key scripts, and helpers that lay items out beforehand and
// read the items, partitions and screen cells back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "designer/layout_editor.h"
#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "platform/headless.h"
#include "screen/screen.h"
#include "support/screen_cells.h"
#include "support/test_database.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar::testing {

inline const std::string EnterGlyphs = "\x11\xC4\xC4\xD9";

class EditorTest : public ::testing::Test {
  protected:
    explicit EditorTest(bool colour = true) : console(colour) {
        screen.ScreenInit();
        layouts.OpenLayout(layouts.CurrentLayoutKey());
    }

    // Runs the editor from `start` on the keys; false when the script ran
    // out before the editor was left (the screen then shows the last state).
    bool Run(const std::string& script) {
        console.pushKeys(script);
        editor = std::make_unique<LayoutEditor>(
            LayoutEditorContext{db.store, screen, menus, keys, fields, layouts}, start);
        try {
            editor->Run();
        } catch (const ScriptEnded&) {
            return false;
        }
        return true;
    }

    // Items on the open layout.
    void Text(int line, int column, const std::string& text) {
        layouts.PutItem({line, column}, LayoutItem::Text(text));
    }
    void Field(int line, int column, const FieldKey& field, int width) {
        layouts.PutItem({line, column},
                        LayoutItem::Placement(field, fields.FieldType(field), width));
    }
    std::optional<LayoutItem> At(int line, int column) { return layouts.GetItem({line, column}); }
    std::vector<PlacedItem> Items() { return layouts.Items(); }
    std::vector<PartitionEntry> Partitions() { return layouts.Partitions(); }

    std::string Bytes(int row, int col = 0, int count = 80) const {
        return testsupport::CellBytes(console, row, col, count);
    }
    std::string Attrs(int row, int col = 0, int count = 80) const {
        return testsupport::CellAttrs(console, row, col, count);
    }
    static std::string Fill(int count, int attr) { return testsupport::Fill(count, attr); }
    // The text of a message or prompt line without the frame of blanks and rule.
    std::string Message(int row) const {
        std::string s = Bytes(row);
        const std::size_t b = s.find_first_not_of(" \xC4");
        if (b == std::string::npos) return {};
        const std::size_t e = s.find_last_not_of(" \xC4");
        return s.substr(b, e - b + 1);
    }
    // Keys that press one key n times.
    static std::string Times(int n, const std::string& k) {
        std::string s;
        for (int i = 0; i < n; ++i) s += k;
        return s;
    }

    TestDatabase db;
    HeadlessConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
    FieldCatalogue fields{db.store, db.events};
    LayoutModel layouts{fields};
    EditorPosition start;
    std::unique_ptr<LayoutEditor> editor;
};

}  // namespace vellumar::testing
