// Test support: a fresh database in memory, created on channel 1 of a store
// over the in-memory file system, with the recording store events (which
// count the file errors and throw Abort where the program would abandon the
// command).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "store/catalogue.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace vellumar::testing {

// The fields fixtures' name for the recording store events.
using CountingEvents = RecordingEvents;

// A key of one-byte components: K({3, 5, 1}) is (3)(5)(1).
inline std::string K(std::initializer_list<int> parts) {
    Key key;
    for (int p : parts) key.add(static_cast<std::uint8_t>(p));
    return key.bytes();
}

// A new database open on channel 1.
class TestDatabase {
  public:
    static constexpr const char* FileName = "test.db";

    TestDatabase() : store(files, events, KeyedStore::MinBuffers) {
        if (!CreateDatabase(store, DatabaseChannel, FileName)) {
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
    RecordingEvents events;
    KeyedStore store;
};

}  // namespace vellumar::testing
