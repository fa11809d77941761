// A leaf scan started after a channel's current entry gives what a scan from
// the block start gives. Two stores run the same random puts, gets, deletes,
// steps and refused puts (disk full, rolled back) through several channels,
// some of them on the same level; one may start after the current entry, the
// other always starts at the block start (and puts every key by a scan, none
// placed after the current entry at once). Every answer, the place of every
// channel and every block must be the same on both after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>

#include "store/btree.h"
#include "store/keyed_store.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

using Comps = std::vector<std::string>;

std::string KeyOf(const Comps& comps, bool marker = false) {
    std::string k;
    for (const auto& c : comps) k += static_cast<char>(c.size()) + c;
    if (marker) k.push_back('\0');
    return k;
}

// One store with its channels: the top level, two on level (10), one on
// level (30)(05).
struct Side {
    MemoryFileSystem files;
    RecordingEvents events;
    std::unique_ptr<KeyedStore> store;
    std::vector<int> channels;

    Side(bool startAfterCurrent, int buffers) {
        store = std::make_unique<KeyedStore>(files, events, buffers);
        store->engine().startAfterCurrent = startAfterCurrent;
        files.growthExempt.insert("n.db-journal");
        EXPECT_TRUE(store->StoreCreate(DatabaseChannel, "n.db"));
        channels.push_back(DatabaseChannel);
        int a = 0, b = 0, c = 0;
        store->CreateLevelNew(DatabaseChannel, KeyOf({"\x10"}, true), a);
        store->DupChannelNew(a, b);
        store->CreateLevelNew(DatabaseChannel, KeyOf({"\x30", "\x05"}, true), c);
        channels.insert(channels.end(), {a, b, c});
    }
    ~Side() { store->StoreClose(DatabaseChannel); }
};

// The paths of the level channels (a change of one would end them).
const std::vector<Comps> levelPaths{{}, {"\x10"}, {"\x10"}, {"\x30", "\x05"}};

struct RunConfig {
    unsigned seed;
    int buffers;
    int steps;
};

class StartAfterCurrent : public ::testing::TestWithParam<RunConfig> {
  protected:
    std::mt19937 rng;
    std::vector<std::string> pool;  // components, in key order
    std::vector<Comps> last;        // per channel: the key used last (relative)

    int Rand(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    void SetUp() override {
        rng.seed(GetParam().seed);
        for (int b = 1; b < 0x48; b += 5) pool.push_back(std::string(1, static_cast<char>(b)));
        for (char c = 'a'; c <= 'k'; ++c) pool.push_back(std::string("k") + c);
        for (int i = 0; i < 4; ++i) pool.push_back(std::string(40 + i, static_cast<char>('A' + i)));
        // Around (0xFF 0xFF), where closer separators lie.
        for (const char* c : {"\xFE\xFF\xFF", "\xFF", "\xFF\x01", "\xFF\xFE", "\xFF\xFF",
                              "\xFF\xFF\x01"})
            pool.push_back(c);
        pool.push_back(std::string(62, '\xFF'));
        std::sort(pool.begin(), pool.end());
        last.assign(levelPaths.size(), Comps{pool[0]});
    }

    std::string Comp() { return pool[Rand(static_cast<int>(pool.size()))]; }
    // A component after c in key order (c itself at the end of the pool).
    std::string After(const std::string& c) {
        auto it = std::upper_bound(pool.begin(), pool.end(), c);
        if (it == pool.end()) return c;
        return *(it + Rand(static_cast<int>(std::min<long>(3, pool.end() - it))));
    }

    // Mostly keys right after the channel's last key (the next field of a
    // record, the next record, a key inside a level just made), else any key,
    // the same key, or one of its levels.
    Comps NextKey(const Comps& prev) {
        Comps k = prev;
        switch (Rand(10)) {
            case 0:
            case 1:
            case 2:
                k.back() = After(k.back());
                break;
            case 3:
            case 4: {
                const std::size_t j = static_cast<std::size_t>(Rand(static_cast<int>(k.size())));
                k.resize(j + 1);
                k[j] = After(k[j]);
                while (k.size() < 4 && Rand(2) == 0) k.push_back(Comp());
                break;
            }
            case 5:
                if (k.size() < 4) k.push_back(Comp());
                break;
            case 6:
                if (k.size() > 1) k.pop_back();
                break;
            case 7:
                break;
            default:
                k.clear();
                for (int n = 1 + Rand(3); n > 0; --n) k.push_back(Comp());
        }
        int bytes = 0;
        for (std::size_t i = 0; i < k.size(); ++i) {
            bytes += 1 + static_cast<int>(k[i].size());
            if (bytes > 150) k.resize(std::max<std::size_t>(i, 1));
        }
        return k;
    }

    std::string Value() {
        const int len = Rand(8) == 0 ? 120 + Rand(130) : Rand(4) == 0 ? 0 : Rand(24);
        std::string v(static_cast<std::size_t>(len), 'v');
        for (auto& c : v) c = static_cast<char>(Rand(256));
        return v;
    }

    // Through the top channel, a key naming a level channel's level or one
    // of its parents would end that channel.
    static bool Ends(std::size_t ch, const Comps& key) {
        if (ch != 0) return false;
        for (const Comps& p : levelPaths)
            if (!p.empty() && key.size() <= p.size() && std::equal(key.begin(), key.end(), p.begin()))
                return true;
        return false;
    }
};

// What one step did on one side, compared between the sides.
struct Outcome {
    bool aborted = false, result = false;
    std::string key, value;
    std::vector<StoreEngine::ChannelPlace> places;
    std::vector<EntryKind> kinds;
};

TEST_P(StartAfterCurrent, EveryAnswerPlaceAndBlockIsThatOfAScanFromTheBlockStart) {
    Side near(true, GetParam().buffers), plain(false, GetParam().buffers);
    int puts = 0;
    for (int step = 0; step < GetParam().steps; ++step) {
        const std::size_t ch = static_cast<std::size_t>(Rand(static_cast<int>(near.channels.size())));
        const Comps key = NextKey(last[ch]);
        const int op = Rand(20);
        // Op 14: a long value with no room for the file to grow; the put
        // compresses the file or is refused and rolled back.
        const std::string value = op == 14 ? std::string(240, 'g') : Value();
        const bool marker = op == 12 || op == 13;
        const long growths = op == 14 ? 0 : -1;
        if (op <= 14 && !Ends(ch, key)) ++puts;
        std::ostringstream what;
        what << "step " << step << " op " << op << " channel " << ch << " key";
        for (const auto& c : key) what << ' ' << c.size() << ':' << static_cast<int>(static_cast<unsigned char>(c[0]));

        auto run = [&](Side& s) {
            Outcome o;
            const int c = s.channels[ch];
            s.files.growthsLeft = growths;
            try {
                if (op <= 14) {
                    if (!Ends(ch, key)) s.store->StorePut(c, KeyOf(key, marker), value);
                } else if (op <= 16) {
                    o.result = s.store->StoreGet(c, KeyOf(key), 255, o.value);
                } else if (op == 17) {
                    if (!Ends(ch, key)) s.store->StoreDelete(c, KeyOf(key));
                } else if (op == 18) {
                    o.result = s.store->StoreNext(c, 64, o.key, 255, o.value);
                } else {
                    o.result = s.store->StorePrev(c, 64, o.key, 255, o.value);
                }
            } catch (const Abort&) {
                o.aborted = true;
            }
            s.files.growthsLeft = -1;
            for (int x : s.channels) {
                o.places.push_back(s.store->engine().PlaceOf(x));
                o.kinds.push_back(s.store->CurrentKind(x));
            }
            return o;
        };
        const Outcome a = run(near), b = run(plain);
        ASSERT_EQ(a.aborted, b.aborted) << what.str();
        ASSERT_EQ(a.result, b.result) << what.str();
        ASSERT_EQ(a.key, b.key) << what.str();
        ASSERT_EQ(a.value, b.value) << what.str();
        ASSERT_EQ(a.kinds, b.kinds) << what.str();
        for (std::size_t x = 0; x < a.places.size(); ++x) {
            const auto& p = a.places[x];
            const auto& q = b.places[x];
            ASSERT_TRUE(p == q) << what.str() << ": channel " << x << " at " << p.block << ':'
                                << p.pos << '-' << p.next << ", not " << q.block << ':' << q.pos
                                << '-' << q.next;
        }
        last[ch] = key;
        if (step % 64 == 0) {
            ASSERT_TRUE(ReadAll(*near.store, DatabaseChannel) == ReadAll(*plain.store, DatabaseChannel))
                << what.str();
        }
    }
    EXPECT_TRUE(ReadAll(*near.store, DatabaseChannel) == ReadAll(*plain.store, DatabaseChannel));
    EXPECT_EQ(CheckStructure(*near.store, DatabaseChannel), "");
    EXPECT_GT(near.store->StoreBlockCount(DatabaseChannel), 20u);  // splits happened
    EXPECT_GT(near.events.askCompress, 0);                         // and refused puts
    // Many scans started after the current entry; the other store never
    // started one.
    EXPECT_GT(near.store->engine().startsAfterCurrent, static_cast<std::uint64_t>(puts / 5));
    EXPECT_EQ(plain.store->engine().startsAfterCurrent, 0u);
    // Puts placed right after the current entry without a scan, likewise.
    EXPECT_GT(near.store->engine().appendsAfterCurrent, static_cast<std::uint64_t>(puts / 10));
    EXPECT_EQ(plain.store->engine().appendsAfterCurrent, 0u);
}

INSTANTIATE_TEST_SUITE_P(Runs, StartAfterCurrent,
                         ::testing::Values(RunConfig{1, 11, 20000}, RunConfig{2, 64, 6000},
                                           RunConfig{3, 11, 6000}, RunConfig{4, 4096, 20000}));

}  // namespace
}  // namespace vellumar::testing
