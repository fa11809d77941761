// Test helpers for the catalogue, index and sort-tree tests: a fresh database
// on the in-memory file system with the recording store events, helpers to
// define fields and put records, and a walk of a channel's key space as text
// lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/memory_files.h"
#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/keyed_store.h"
#include "store/sort_tree.h"
#include "support/store_doubles.h"

namespace vellumar::testing {

// Records what the build shows; cancels after `cancelAfter` records (0: never).
class FakeProgress : public SortProgress {
  public:
    explicit FakeProgress(int cancelAfter = 0) : cancelAfter_(cancelAfter) {}
    std::vector<std::pair<int, std::string>> shown;
    int polls = 0;
    void show(int column, const std::string& text) override { shown.emplace_back(column, text); }
    bool cancelled() override { return ++polls == cancelAfter_; }

  private:
    int cancelAfter_;
};

inline std::string Comp(std::initializer_list<int> bytes) {
    std::string s(1, static_cast<char>(bytes.size()));
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// One line per entry below the channel's level, in key order: the full key
// as components of hex bytes, "/" after a level, " = " and the value (text in
// quotes when printable, else hex bytes) after a key with a value.
inline void WalkLevel(KeyedStore& store, int ch, const std::string& prefix,
                      std::vector<std::string>& out) {
    auto hex = [](const std::string& bytes, std::size_t from) {
        static const char* digits = "0123456789ABCDEF";
        std::string s;
        for (std::size_t i = from; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (i > from) s += ' ';
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s;
    };
    // Before the first entry, or on a counter (0x00) (StoreSeekFirst would
    // call that an error).
    std::string key = Comp({0x00}), value;
    bool found = store.StoreGet(ch, key, MaxValueLength, value);
    while (found || store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value)) {
        found = false;
        const std::string path = prefix + "(" + hex(key, 1) + ")";
        if (store.CurrentKind(ch) == EntryKind::Level) {
            out.push_back(path + "/");
            ChannelGuard inner(store);
            store.StoreOpenHere(ch, inner);
            WalkLevel(store, inner, path, out);
            continue;
        }
        bool printable = !value.empty();
        for (char c : value) printable = printable && c >= 0x20 && c < 0x7F;
        if (value.empty()) {
            out.push_back(path);
        } else {
            out.push_back(path + " = " + (printable ? "\"" + value + "\"" : hex(value, 0)));
        }
    }
}

inline std::vector<std::string> Walk(KeyedStore& store, int ch) {
    std::vector<std::string> out;
    WalkLevel(store, ch, "", out);
    return out;
}

// A fresh database on channel 1 with helpers for fields and records.
class DatabaseTest : public ::testing::Test {
  protected:
    static constexpr int Db = DatabaseChannel;

    MemoryFileSystem files;
    RecordingEvents events;
    KeyedStore store{files, events, KeyedStore::MinBuffers};

    void SetUp() override { ASSERT_TRUE(CreateDatabase(store, Db, "t.db")); }
    void TearDown() override {
        if (store.ChannelOpen(Db)) store.StoreClose(Db);
    }

    // Defines a field of the type with its index level; returns its key.
    std::string AddField(int type) {
        ChannelGuard fields(store);
        store.StoreOpenLevel(Db, Key().add(TopFields), fields);
        const std::string f = NextSerial(store, events, fields);
        store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(f).add(1), "F");
        store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(f).add(2),
                       std::string(1, static_cast<char>(type)));
        store.StorePut(Db, Key().add(TopIndexes).append(f).level(), {});
        return f;
    }

    // Puts a new record with the given field values (not indexed); returns its key.
    std::string PutRecord(const std::vector<std::pair<std::string, std::string>>& values) {
        const std::string r = NextSerial(store, events, Db);
        store.StorePut(Db, Key().add(TopRecords).append(r).level(), {});
        for (const auto& [f, v] : values) {
            store.StorePut(Db, Key().add(TopRecords).append(r).append(f), v);
        }
        return r;
    }

    // Sort order of a field: position from 1, direction.
    void SortOn(const std::string& f, int position, bool descending = false) {
        const std::string sortSpec{static_cast<char>(descending ? 1 : 0),
                               static_cast<char>(position & 0xFF),
                               static_cast<char>(position >> 8)};
        store.StorePut(Db, Key().add(TopFields).add(ItemsKey).append(f).add(4), sortSpec);
    }

    // Builds the sort tree over all records.
    int BuildSort(SortProgress& progress) {
        ChannelGuard set(store);
        store.StoreOpenLevel(Db, Key().add(TopRecords), set);
        return BuildSortTree(store, events, Db, set, progress);
    }
    int BuildSort() {
        FakeProgress progress;
        return BuildSort(progress);
    }

    // The record keys marked under a term of a field's index, or empty when
    // the term level is absent.
    std::vector<std::string> Marked(const std::string& f, const std::string& term) {
        std::vector<std::string> keys;
        std::string value;
        const Key at = Key().add(TopIndexes).append(f).append(TermComponent(term));
        if (!store.StoreGet(Db, at, 0, value)) return keys;
        ChannelGuard level(store);
        store.StoreOpenLevel(Db, at, level);
        std::string key;
        store.StoreSeekFirst(level);
        while (store.StoreNextKey(level, MaxKeyLength, key)) keys.push_back(key);
        return keys;
    }

    // The terms present in a field's index.
    std::vector<std::string> Terms(const std::string& f) {
        std::vector<std::string> terms;
        ChannelGuard level(store);
        store.StoreOpenLevel(Db, Key().add(TopIndexes).append(f), level);
        std::string key;
        store.StoreSeekFirst(level);
        while (store.StoreNextKey(level, MaxKeyLength, key)) terms.push_back(key.substr(1));
        return terms;
    }
};

}  // namespace vellumar::testing
