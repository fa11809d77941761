// A fresh database in memory with a headless screen, the field catalogue,
// the checker and the rule dialogs, plus helpers that add records (stored
// and indexed) and read the validation keys back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fields/field_catalogue.h"
#include "support/test_database.h"
#include "store/field_index.h"
#include "support/screen_cells.h"
#include "ui/ui_fixture.h"
#include "validation/rule_editor.h"
#include "validation/rule_checker.h"

namespace vellumar::test {

using vellumar::testing::K;

class ValidationTest : public ::testing::Test {
  protected:
    vellumar::testing::TestDatabase db;
    FieldCatalogue fields{db.store, db.events};
    ProbeConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
    ValidationChecker checker{db.store, db.events};
    ValidationRules rules{db.store, db.events, screen, keys, menus, checker};
    std::string message;
    int beeps = 0;

    void SetUp() override {
        checker.hooks.pendingMessage = [this](std::string_view m) { message = std::string(m); };
        checker.hooks.beep = [this] { ++beeps; };
    }

    // (3)(5)(field) followed by the given one-byte components.
    static std::string Def(const FieldKey& field, std::initializer_list<int> rest = {}) {
        Key key = Key().add(3).add(5).append(FieldKeyPath(field));
        for (int c : rest) key.add(c);
        return key.bytes();
    }
    // (20)(record)(field)
    static std::string Mark(const std::string& record, const FieldKey& field) {
        return Key().add(20).append(record).append(FieldKeyPath(field)).bytes();
    }
    static std::string Catalogue(int list, const FieldKey& field) {
        return Key().add(3).add(list).append(FieldKeyPath(field)).bytes();
    }
    std::string Flags(const FieldKey& field) { return db.Get(Def(field, {7})); }

    // A new record with the values, indexed.
    std::string AddRecord(const std::vector<std::pair<FieldKey, std::string>>& values) {
        const std::string record = NextSerial(db.store, db.events, DatabaseChannel);
        db.store.StorePut(DatabaseChannel, Key().add(5).append(record).level(), {});
        for (const auto& [field, value] : values) Store(record, field, value);
        IndexRecord(db.store, db.events, DatabaseChannel, record);
        return record;
    }
    void Store(const std::string& record, const FieldKey& field, const std::string& value) {
        db.store.StorePut(DatabaseChannel, Key().add(5).append(record).append(FieldKeyPath(field)),
                          value);
    }
    // Changes a value and brings the index along.
    void Change(const std::string& record, const FieldKey& field, const std::string& value) {
        UnindexRecord(db.store, db.events, DatabaseChannel, record);
        Store(record, field, value);
        IndexRecord(db.store, db.events, DatabaseChannel, record);
    }
    void SetFlags(const FieldKey& field, std::uint8_t flags) { rules.StoreFlags(field, flags); }

    // The record keys of (20) and the bits of one mark (-1 when absent).
    std::vector<std::string> InvalidRecords() { return checker.InvalidRecords(); }
    int Bits(const std::string& record, const FieldKey& field) {
        std::string v;
        if (!db.store.StoreGet(DatabaseChannel, Mark(record, field), 1, v)) return -1;
        return v.empty() ? 0 : static_cast<std::uint8_t>(v[0]);
    }

    std::string Bytes(int row, int col, int count) const {
        return testsupport::CellBytes(console, row, col, count);
    }
    std::string Attrs(int row, int col, int count) const {
        return testsupport::CellAttrs(console, row, col, count);
    }
    // Text padded with blanks to the count.
    static std::string Pad(std::string text, std::size_t count) {
        text.resize(count, ' ');
        return text;
    }
};

}  // namespace vellumar::test
