// The bytes a fixed workload leaves in a database file. Speed work on the
// store, the indexes, the sort trees and revalidation must not change what
// is written: the workload below (records added and indexed, values changed,
// records removed, a sort tree built, the invalid set rebuilt) must end in a
// file whose digest is the reference, with a cache of the fewest buffers and
// with the default one.
//
// When a change to the file format is meant (and only then), the reference is
// renewed: the test prints the digest it found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/index_terms.h"
#include "store/keyed_store.h"
#include "store/sort_tree.h"
#include "support/store_doubles.h"
#include "validation/rule_checker.h"

namespace vellumar {
namespace {

// FNV-1a, 64 bits, over every block of the file in order.
std::uint64_t Digest(const MemoryFileSystem::File& file) {
    std::uint64_t h = 1469598103934665603ull;
    for (const MemoryFileSystem::Block& block : file.blocks)
        for (std::uint8_t b : block) h = (h ^ b) * 1099511628211ull;
    return h;
}

class NoProgress : public SortProgress {
  public:
    void show(int, const std::string&) override {}
    bool cancelled() override { return false; }
};

struct Outcome {
    std::uint64_t digest = 0;
    std::size_t blocks = 0;
    int reports = 0;
};

Outcome RunWorkload(int buffers) {
    MemoryFileSystem files;
    testing::RecordingEvents events;
    Outcome out;
    {
        KeyedStore store(files, events, buffers);
        const int db = DatabaseChannel;
        EXPECT_TRUE(CreateDatabase(store, db, "golden.db"));

        // Four fields: Code (text, Unique), Name (text), Grade (number, List
        // of 1 to 5), Day (date).
        const int types[4] = {1, 1, 2, 3};
        const std::uint8_t flags[4] = {0x01, 0x00, 0x02, 0x00};
        std::string fields[4];
        {
            int catalogue = 0;
            store.OpenLevelNew(db, Key().add(TopFields), catalogue);
            for (int i = 0; i < 4; ++i) {
                fields[i] = NextSerial(store, events, catalogue);
                const Key def = Key().add(TopFields).add(ItemsKey).append(fields[i]);
                store.StorePut(db, Key(def).add(1), "Field " + std::to_string(i + 1));
                store.StorePut(db, Key(def).add(2), std::string(1, static_cast<char>(types[i])));
                if (flags[i])
                    store.StorePut(db, Key(def).add(7), std::string(1, static_cast<char>(flags[i])));
                store.StorePut(db, Key().add(TopIndexes).append(fields[i]).level(), {});
            }
            store.CloseChannel(catalogue);
        }
        for (int grade = 1; grade <= 5; ++grade) {
            const std::string typed = std::to_string(grade);
            store.StorePut(db,
                           Key().add(TopFields).add(ItemsKey).append(fields[2]).add(9).add(
                               NormaliseValue(2, typed, 40)),
                           typed);
        }
        store.StoreMark(db, Key().add(TopFields).add(7).append(fields[2]));

        static const char* words[] = {"alpha", "brook", "cedar",  "delta", "ember",
                                      "fjord", "grove", "harbor", "inlet", "juniper"};
        std::mt19937 rng(2024);
        auto value = [&](int field) -> std::string {
            switch (field) {
                case 0:
                    return "Item " + std::to_string(rng() % 2400);
                case 1: {
                    std::string v = words[rng() % 10];
                    for (unsigned w = rng() % 4; w > 0; --w) v += std::string(" ") + words[rng() % 10];
                    return v;
                }
                case 2:
                    return std::to_string(1 + rng() % 7);
                default:
                    return std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) +
                           "/" + std::to_string(1950 + rng() % 60);
            }
        };

        std::vector<std::string> keys;
        {
            int records = 0;
            store.OpenLevelNew(db, Key().add(TopRecords), records);
            RecordIndexer indexer(store, events, db);
            for (int r = 0; r < 3000; ++r) {
                const std::string key = NextSerial(store, events, db);
                store.StorePut(records, Key().append(key).level(), {});
                for (int f = 0; f < 4; ++f) {
                    if (f == 1 && r % 13 == 0) continue;  // some records lack a name
                    store.StorePut(records, Key().append(key).append(fields[f]), value(f));
                }
                indexer.IndexRecord(key);
                keys.push_back(key);
            }
            // Every seventh record gets new values; every eleventh goes.
            for (std::size_t i = 0; i < keys.size(); i += 7) {
                indexer.UnindexRecord(keys[i]);
                store.StorePut(records, Key().append(keys[i]).append(fields[1]), value(1));
                store.StorePut(records, Key().append(keys[i]).append(fields[2]), value(2));
                indexer.IndexRecord(keys[i]);
            }
            for (std::size_t i = 5; i < keys.size(); i += 11) {
                indexer.UnindexRecord(keys[i]);
                store.StoreDelete(records, Key().append(keys[i]).level());
            }
            store.CloseChannel(records);
        }

        // Sorted on Day, then Name descending.
        store.StorePut(db, Key().add(TopFields).add(ItemsKey).append(fields[3]).add(4),
                       std::string("\x00\x01\x00", 3));
        store.StorePut(db, Key().add(TopFields).add(ItemsKey).append(fields[1]).add(4),
                       std::string("\x01\x02\x00", 3));
        {
            int records = 0;
            store.OpenLevelNew(db, Key().add(TopRecords), records);
            NoProgress progress;
            EXPECT_EQ(BuildSortTree(store, events, db, records, progress), SortBuilt);
            store.CloseChannel(records);
        }

        ValidationChecker checker(store, events, db);
        checker.RevalidateAll();
        EXPECT_FALSE(checker.InvalidRecords().empty());
        store.StoreClose(db);
    }
    const auto it = files.files.find("golden.db");
    EXPECT_NE(it, files.files.end());
    if (it == files.files.end()) return out;
    out.digest = Digest(*it->second);
    out.blocks = it->second->blocks.size();
    out.reports = events.fileErrors + events.damaged + events.internalErrors + events.askCompress;
    return out;
}

// The digest of the file the workload writes, taken when closer separators
// went back to the two-byte form wherever it is right.
constexpr std::uint64_t ReferenceDigest = 0x6e769688b196c904ull;
constexpr std::size_t ReferenceBlocks = 888;

TEST(FileBytes, AFixedWorkloadWritesTheReferenceFile) {
    for (int buffers : {KeyedStore::MinBuffers, KeyedStore::DefaultBuffers}) {
        const Outcome got = RunWorkload(buffers);
        std::printf("buffers %d: %zu blocks, digest 0x%016llx\n", buffers, got.blocks,
                    static_cast<unsigned long long>(got.digest));
        EXPECT_EQ(got.reports, 0) << "buffers " << buffers;
        EXPECT_EQ(got.blocks, ReferenceBlocks) << "buffers " << buffers;
        EXPECT_EQ(got.digest, ReferenceDigest) << "buffers " << buffers;
    }
}

}  // namespace
}  // namespace vellumar
