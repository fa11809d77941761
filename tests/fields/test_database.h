// Test support: a fresh database in memory. A FileSystem whose block files
// live in memory, StoreEvents that count the file errors and throw Abort
// where the program would abandon the command, and the store with a new
// database created on channel 1.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/recovery.h"
#include "store/dbam.h"
#include "store/hbam.h"
#include "store/store_events.h"

namespace vellumar::testing {

// Block files kept in memory by name; each create starts an empty file.
class MemoryFileSystem : public FileSystem {
  public:
    std::unique_ptr<BlockFile> openBlockFile(const std::string&, FileStatus& status) override {
        status = FileStatus::NotFound;
        return nullptr;
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override {
        status = FileStatus::Ok;
        return std::make_unique<MemoryBlockFile>(name);
    }
    bool fileExists(const std::string&, FileStatus& status) override {
        status = FileStatus::NotFound;
        return false;
    }
    char currentDrive() override { return 'c'; }
    bool selectDrive(char) override { return true; }
    bool currentDirectory(char, std::string& path) override {
        path.clear();
        return true;
    }
    bool changeDirectory(const std::string&) override { return true; }
    std::vector<DirEntry> search(const std::string&, FileStatus& status) override {
        status = FileStatus::Ok;
        return {};
    }
    void setDeviceErrorHandler(DeviceErrorHandler*) override {}
};

// Counts "Error in file" (and lets the command continue); every reporter
// that abandons a command throws Abort.
class CountingEvents : public StoreEvents {
  public:
    int fileErrors = 0;
    int internalErrors = 0;

    void busy(bool) override {}
    void errorInFile() override { ++fileErrors; }
    [[noreturn]] void fileDamaged() override { throw Abort{}; }
    [[noreturn]] void tooManyFiles() override { throw Abort{}; }
    [[noreturn]] void internalError(int) override {
        ++internalErrors;
        throw Abort{};
    }
    void diskFullAskCompress() override {}
    void diskFullDone() override {}
    [[noreturn]] void compressFailed() override { throw Abort{}; }
    bool setSoftFail(bool) override { return false; }
    bool takeCriticalErrorSeen() override { return false; }
    bool keyWaiting() override { return false; }
};

// A key of one-byte components: K({3, 5, 1}) is (3)(5)(1).
inline std::string K(std::initializer_list<int> parts) {
    Key key;
    for (int p : parts) key.add(static_cast<std::uint8_t>(p));
    return key.bytes();
}

// A new database open on channel 1.
class TestDatabase {
  public:
    TestDatabase() : store(files, events, KeyedStore::MinBuffers) {
        if (!CreateDatabase(store, DatabaseChannel, "test.db")) {
            ADD_FAILURE() << "CreateDatabase failed";
        }
    }

    // Bytes of the value under `key` of the top level; empty when missing.
    std::string Get(const std::string& key) {
        std::string value;
        store.StoreGet(DatabaseChannel, key, MaxValueLength, value);
        return value;
    }
    bool Exists(const std::string& key) { return store.StoreExists(DatabaseChannel, key); }

    // The keys (one component each, length byte included) of a level, in order.
    std::vector<std::string> Keys(const std::string& level) {
        std::vector<std::string> out;
        int ch = 0;
        store.OpenLevelNew(DatabaseChannel, level, ch);
        std::string key;
        store.StoreSeekFirst(ch);
        while (store.StoreNextKey(ch, MaxKeyLength, key)) out.push_back(key);
        store.CloseChannel(ch);
        return out;
    }

    MemoryFileSystem files;
    CountingEvents events;
    KeyedStore store;
};

}  // namespace vellumar::testing
