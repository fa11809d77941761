// Test support for the Define Fields screen: a database file in a temporary
// directory, the headless console with key scripts, and helpers that read
// screen cells and the store back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "define/define_fields.h"
#include "fields/field_catalogue.h"
#include "support/test_database.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "screen/screen.h"
#include "store/catalogue.h"
#include "support/screen_cells.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar::testing {

inline constexpr const char* Enter = "\x11\xC4\xC4\xD9";

// CountingEvents that can look at the screen whenever a store operation
// begins (to see what the program shows while it works).
class WatchedEvents : public CountingEvents {
  public:
    std::function<void()> onBusy;
    void busy(bool on) override {
        if (on && onBusy) onBusy();
    }
};

class DefineFieldsTest : public ::testing::Test {
  protected:
    DefineFieldsTest() {
        dir = std::filesystem::temp_directory_path() /
              ("vellumar-define-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "test.db").string();
        store = std::make_unique<KeyedStore>(files, events, KeyedStore::MinBuffers);
        EXPECT_TRUE(CreateDatabase(*store, DatabaseChannel, path));
        catalogue = std::make_unique<FieldCatalogue>(*store, events);
    }
    ~DefineFieldsTest() override {
        catalogue.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }

    // Runs the screen on the keys; false when the script ran out first.
    bool Run(const std::string& script) {
        console.pushKeys(script);
        DefineFieldsContext context{*store, screen, menus, keys, console, events, {}};
        try {
            DefineFields(context);
        } catch (const ScriptEnded&) {
            return false;
        }
        return true;
    }

    // Cell bytes and attributes of a row.
    std::string Bytes(int row, int col = 0, int count = 80) const {
        return testsupport::CellBytes(console, row, col, count);
    }
    std::string Attrs(int row, int col = 0, int count = 80) const {
        return testsupport::CellAttrs(console, row, col, count);
    }
    static std::string Fill(int count, int attr) { return testsupport::Fill(count, attr); }
    // The text a message line shows: trimmed of the surrounding blanks and rule.
    std::string Message(int row) const {
        std::string s = Bytes(row);
        const std::size_t b = s.find_first_not_of(" \xC4");
        if (b == std::string::npos) return {};
        const std::size_t e = s.find_last_not_of(" \xC4");
        return s.substr(b, e - b + 1);
    }

    // Field key string of field number n (below 128).
    static FieldKey F(int n) { return std::string{'\x02', '\x01', static_cast<char>(n)}; }
    // Keys of the field directory in order, as field key strings.
    std::vector<FieldKey> FieldKeys() {
        std::vector<FieldKey> keys;
        catalogue->EachField([&](const FieldDefinition& d) { keys.push_back(d.key); });
        return keys;
    }
    FieldKey Make(const std::string& name, int type) { return catalogue->CreateField(name, type); }

    std::string Get(const std::string& key) {
        std::string value;
        store->StoreGet(DatabaseChannel, key, MaxValueLength, value);
        return value;
    }
    bool Exists(const std::string& key) { return store->StoreExists(DatabaseChannel, key); }
    void Put(const std::string& key, const std::string& value) {
        store->StorePut(DatabaseChannel, key, value);
    }
    // (5)(record n)(field) = value.
    void PutValue(int record, const FieldKey& field, const std::string& value) {
        Put(Key().add(TopRecords).add(record).append(FieldKeyPath(field)), value);
    }
    std::string Value(int record, const FieldKey& field) {
        return Get(Key().add(TopRecords).add(record).append(FieldKeyPath(field)));
    }
    bool HasValue(int record, const FieldKey& field) {
        return Exists(Key().add(TopRecords).add(record).append(FieldKeyPath(field)));
    }

    std::filesystem::path dir;
    std::string path;
    HostFileSystem files;
    WatchedEvents events;
    std::unique_ptr<KeyedStore> store;
    std::unique_ptr<FieldCatalogue> catalogue;
    HeadlessConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
};

}  // namespace vellumar::testing
