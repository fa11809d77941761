// StoreWalk against StoreNext: on random nested key spaces spanning many
// blocks, from channels standing in different places, a walk hands over the
// entries StoreNext (and StoreOpenHere for the levels inside) reads, and
// leaves its channel where those steps leave theirs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/key.h"
#include "store/keyed_store.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

struct Seen {
    int depth;
    EntryKind kind;
    std::string key, value;
    bool operator==(const Seen&) const = default;
};

// What StoreNext reads from ch on, up to `limit` entries in all.
void StepWalk(KeyedStore& store, int ch, bool nested, int depth, std::size_t limit,
              std::vector<Seen>& out) {
    std::string key, value;
    while (out.size() < limit && store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value)) {
        const EntryKind kind = store.CurrentKind(ch);
        out.push_back({depth, kind, key, value});
        if (kind != EntryKind::Level || !nested || out.size() == limit) continue;
        int inner = 0;
        store.OpenHereNew(ch, inner);
        StepWalk(store, inner, nested, depth + 1, limit, out);
        store.CloseChannel(inner);
    }
}

// Where a channel stands, as the next and previous steps from it show.
std::string Place(KeyedStore& store, int ch) {
    int a = 0, b = 0;
    store.DupChannelNew(ch, a);
    store.DupChannelNew(ch, b);
    std::string key, value, out;
    out += store.StoreNext(a, MaxKeyLength, key, MaxValueLength, value) ? "next " + key : "end";
    out += store.StorePrev(b, MaxKeyLength, key, MaxValueLength, value) ? " prev " + key : " start";
    out += " kind " + std::to_string(static_cast<int>(store.CurrentKind(ch)));
    store.CloseChannel(a);
    store.CloseChannel(b);
    return out;
}

class Walk : public ::testing::TestWithParam<unsigned> {
  protected:
    MemoryFileSystem fs;
    RecordingEvents events;
    KeyedStore store{fs, events, 11};
    std::mt19937 rng{GetParam()};
    std::vector<std::string> keys;  // every key put, relative to the level walked

    int Rand(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    std::string Component() {
        static const char* const fixed[] = {"\x01", "\x3F", "\x40", "\xFE", "\xFF\xFF", "ab"};
        if (Rand(4) == 0) return fixed[Rand(6)];
        std::string c(1 + Rand(Rand(5) == 0 ? 63 : 8), ' ');
        for (char& ch : c) ch = static_cast<char>('A' + Rand(26));
        return c;
    }

    // A level (7) of 1,500 random keys, levels and marks up to three deep,
    // some removed again; the top level holds keys before and after it.
    void SetUp() override {
        ASSERT_TRUE(store.StoreCreate(DatabaseChannel, "w.db"));
        store.StorePut(DatabaseChannel, Key().add(6).bytes(), "before");
        store.StorePut(DatabaseChannel, Key().add(8).bytes(), "after");
        int level = 0;
        store.CreateLevelNew(DatabaseChannel, Key().add(7).level().bytes(), level);
        for (int i = 0; i < 1500; ++i) {
            Key k;
            for (int d = Rand(3); d >= 0; --d) k.add(Component());
            keys.push_back(k.bytes());
            const int what = Rand(10);
            if (what == 0) {
                store.StorePut(level, Key(k).level().bytes(), "");
            } else {
                std::string value(what == 1 ? 0 : Rand(what == 2 ? 255 : 20), ' ');
                for (char& c : value) c = static_cast<char>(Rand(256));
                store.StorePut(level, k.bytes(), value);
            }
            if (Rand(8) == 0) store.StoreDelete(level, keys[Rand(static_cast<int>(keys.size()))]);
        }
        store.CloseChannel(level);
        ASSERT_GT(store.StoreBlockCount(DatabaseChannel), 40u);
    }

    // Opens a channel on (7) and leaves it in the place named by `start`.
    int OpenAt(int start) {
        int ch = 0;
        store.OpenLevelNew(DatabaseChannel, Key().add(7).bytes(), ch);
        std::string value, key;
        const std::string& some = keys[static_cast<std::size_t>(start * 97) % keys.size()];
        switch (start % 5) {
            case 0:  // before the first entry
                break;
            case 1:  // on an entry, or the gap where it was
                store.StoreGet(ch, Key().add(SplitKey(some).components[0]).bytes(), 255, value);
                break;
            case 2:  // in a gap
                store.StoreGet(ch, Key().add(SplitKey(some).components[0] + "\x01").bytes(), 255,
                               value);
                break;
            case 3:  // after the last entry
                store.StoreSeekLast(ch);
                for (int i = start % 7; i > 0; --i)
                    store.StorePrev(ch, MaxKeyLength, key, MaxValueLength, value);
                break;
            default:  // stepped onto an entry
                for (int i = start % 11; i >= 0; --i)
                    store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value);
        }
        return ch;
    }
};

TEST_P(Walk, HandsOverWhatStoreNextReadsAndStopsWhereItWould) {
    struct Case {
        bool nested;
        std::size_t limit;  // entries before the visitor says stop; npos: never
    };
    const Case cases[] = {{false, std::string::npos}, {true, std::string::npos}, {false, 1},
                          {true, 1},   {false, 9},    {true, 9},                 {true, 60},
                          {true, 400}};
    int walked = 0;
    for (const Case& c : cases) {
        for (int start = 0; start < 15; ++start) {
            SCOPED_TRACE("nested " + std::to_string(c.nested) + " limit " +
                         std::to_string(c.limit) + " start " + std::to_string(start));
            const int ref = OpenAt(start), ch = OpenAt(start);
            ASSERT_EQ(Place(store, ref), Place(store, ch));
            std::vector<Seen> expected, got;
            StepWalk(store, ref, c.nested, 0, c.limit, expected);
            const long count = store.StoreWalk(ch, c.nested, [&](const WalkEntry& e) {
                got.push_back({e.depth, e.kind, std::string(e.key), std::string(e.value)});
                return got.size() < c.limit;
            });
            EXPECT_EQ(count, static_cast<long>(got.size()));
            ASSERT_EQ(got, expected);
            EXPECT_EQ(Place(store, ch), Place(store, ref));
            walked += static_cast<int>(got.size());
            store.CloseChannel(ref);
            store.CloseChannel(ch);
        }
    }
    EXPECT_GT(walked, 5000);
    EXPECT_EQ(events.fileErrors + events.damaged + events.internalErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Walk, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace vellumar::testing
