// Randomised runs of puts, gets, deletes, level creation and deletion and
// stepping over nested levels, checked against a simple model of the nested
// key space after every step, with the structure checked at intervals. Open
// channels are stepped and checked while other entries move under them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "store/keyed_store.h"
#include "store/key.h"
#include "store_support.h"

namespace vellumar::testing {
namespace {

using Comps = std::vector<std::string>;

// The level flag tells which other field counts: a level keeps its entries in kids and an empty
// value, a plain key keeps a value and no kids. std::map orders component strings by unsigned
// bytes with a prefix first, the order the store must show when stepping.
struct Node {
    bool level = false;
    std::string value;
    std::map<std::string, Node> kids;
};

// Puts a length byte before each component, so (30)(05) with the marker becomes 01 30 01 05 00.
// The marker is the zero byte that makes the key name a level.
std::string KeyOf(const Comps& comps, bool marker = false) {
    std::string k;
    for (const auto& c : comps) k += static_cast<char>(c.size()) + c;
    if (marker) k.push_back('\0');
    return k;
}

Comps Join(const Comps& a, const Comps& b) {
    Comps r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// A path counts as its own prefix. The size test comes first because std::equal would otherwise
// read past the end of a shorter full.
bool HasPrefix(const Comps& full, const Comps& prefix) {
    return full.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), full.begin());
}

// A tracked channel: where the model expects it to be.
struct Cursor {
    int ch = 0;
    Comps path;
    // Start lies before the first entry of the level, On is on comp, and After is the gap just
    // behind comp. Next treats On and After alike, but a step back from After returns comp itself,
    // while from On it returns the entry before comp.
    enum State { Start, After, On } state = Start;
    std::string comp;
    // Set when the cursor's level, or a level above it, is deleted or replaced. Such a cursor may
    // not be stepped any more, only closed.
    bool dead = false;
};

class Model {
  public:
    Node root{true, {}, {}};
    std::vector<Cursor> cursors;

    // An empty path gives the root. The result is null when a component is missing or the path
    // runs on below a plain key.
    Node* Find(const Comps& full) {
        Node* n = &root;
        for (const auto& c : full) {
            if (!n->level) return nullptr;
            auto it = n->kids.find(c);
            if (it == n->kids.end()) return nullptr;
            n = &it->second;
        }
        return n;
    }

    // The entry (parent, comp) is about to be deleted or replaced.
    void Replacing(const Comps& parent, const std::string& comp, Node& level) {
        // Must run while the entry is still in the map, since the predecessor is read from its
        // iterator; callers have checked that comp exists in this level.
        auto it = level.kids.find(comp);
        bool hasPred = it != level.kids.begin();
        std::string pred = hasPred ? std::prev(it)->first : std::string();
        Comps gone = Join(parent, {comp});
        for (Cursor& c : cursors) {
            if (c.dead) continue;
            // The cursor's own level is the entry or lies inside it. Replacing (10) ends cursors
            // on (10) and on (10)(04), but a cursor in the parent level lives on.
            if (HasPrefix(c.path, gone)) {
                c.dead = true;
                continue;
            }
            // Only a cursor on or right after this entry has to move. The state is tested too,
            // because a cursor at Start may still carry an old comp.
            if (c.path != parent || c.state == Cursor::Start || c.comp != comp) continue;
            // The cursor ends up in the gap the entry leaves. With 04, 07 and 0A present and 07
            // removed, it stands after 04, so next gives 0A and prev gives 04. Without a
            // predecessor it falls back to Start.
            c.state = hasPred ? Cursor::After : Cursor::Start;
            c.comp = pred;
        }
    }

    // Needs at least one component. The loop walks all but the last one, making missing levels and
    // turning a plain key in the way into an empty level.
    void Put(const Comps& full, bool marker, const std::string& value) {
        Node* n = &root;
        Comps parent;
        for (std::size_t i = 0; i + 1 < full.size(); ++i) {
            auto it = n->kids.find(full[i]);
            if (it != n->kids.end() && !it->second.level) {
                // Cursors on the plain key have to be moved before the node is overwritten;
                // afterwards the same component names a level put in its place.
                Replacing(parent, full[i], *n);
                it->second = Node{true, {}, {}};
            } else if (it == n->kids.end()) {
                n->kids[full[i]] = Node{true, {}, {}};
            }
            n = &n->kids[full[i]];
            parent.push_back(full[i]);
        }
        auto it = n->kids.find(full.back());
        if (it != n->kids.end()) {
            // A plain value of equal length is overwritten where it stands and cursors stay on it.
            // Another length, or a level on either side, counts as removal and new insertion, so
            // cursors drop into the gap before it and next returns the new entry.
            bool inPlace = !it->second.level && !marker && it->second.value.size() == value.size();
            if (inPlace) {
                it->second.value = value;
                return;
            }
            Replacing(parent, full.back(), *n);
        }
        // Assigning a whole node also drops any kids, which is how a level key put over an
        // existing level empties it.
        n->kids[full.back()] = marker ? Node{true, {}, {}} : Node{false, value, {}};
    }

    // Needs at least one component, as the parent path is everything but the last. A missing entry
    // is ignored and moves no cursor.
    void Delete(const Comps& full) {
        Comps parent(full.begin(), full.end() - 1);
        Node* p = Find(parent);
        if (!p || !p->level || !p->kids.count(full.back())) return;
        Replacing(parent, full.back(), *p);
        p->kids.erase(full.back());
    }

    // A level is listed as its key plus the marker with an empty value, followed by its contents.
    // The prefix handed down is the key without the marker, so (10) gives 01 10 00 and then keys
    // such as 01 10 01 04.
    void Flatten(const Node& n, const std::string& prefix,
                 std::vector<std::pair<std::string, std::string>>& out) const {
        for (const auto& [c, kid] : n.kids) {
            std::string k = prefix + static_cast<char>(c.size()) + c;
            if (kid.level) {
                out.emplace_back(k + '\0', "");
                Flatten(kid, k, out);
            } else {
                out.emplace_back(k, kid.value);
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> Flat() const {
        std::vector<std::pair<std::string, std::string>> out;
        Flatten(root, "", out);
        return out;
    }
};

struct RunConfig {
    unsigned seed;
    int buffers;
    int steps;
    bool longComponents;
};

class StoreModel : public ::testing::TestWithParam<RunConfig> {
  protected:
    MemoryFileSystem fs;
    RecordingEvents events;
    std::unique_ptr<KeyedStore> store;
    Model model;
    std::mt19937 rng;
    std::vector<std::string> pool;
    // Channels levelA and levelB and the first four cursors live on the root or these levels, so
    // no step may delete or replace them; Kills filters out keys that would.
    const std::vector<Comps> protectedLevels{{"\x10"}, {"\x30", "\x05"}};
    int levelA = 0, levelB = 0;

    // Gives 0 to n - 1, so n must be above zero. One generator feeds the whole run: an added or
    // removed call changes every later choice of a seed.
    int Rand(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    void SetUp() override {
        const RunConfig& cfg = GetParam();
        rng.seed(cfg.seed);
        store = std::make_unique<KeyedStore>(fs, events, cfg.buffers);
        ASSERT_TRUE(store->StoreCreate(DatabaseChannel, "m.db"));
        // One-byte components 0x01, 0x04 and so on up to 0x46. 0x10 is among them, so random keys
        // do run into the protected level (10).
        for (int b = 1; b < 0x48; b += 3) pool.push_back(std::string(1, static_cast<char>(b)));
        for (char c = 'a'; c <= 'p'; ++c) pool.push_back(std::string("k") + c);
        pool.push_back("\xFF");
        pool.push_back("\xFF\x01");
        pool.push_back("\xFE\xFF\xFF");
        // Components at and after (0xFF 0xFF), up to 62 bytes 0xFF: they end
        // levels and so sit right before blocks that begin with a closer.
        for (const char* c : {"\xFF\xFF", "\xFF\xFF\x01", "\xFF\xFF\xFF\x02", "\xFF\xFF\x80"})
            pool.push_back(c);
        for (int n : {3, 20, 61, 62})
            pool.push_back(std::string(static_cast<std::size_t>(n), '\xFF'));
        if (cfg.longComponents)
            for (int i = 0; i < 12; ++i)
                pool.push_back(std::string(40 + i, static_cast<char>('A' + i)));
        // Each change is made in the store and then repeated in the model. The put of (30)(05)
        // makes the level (30) on its way in the model too.
        store->CreateLevelNew(DatabaseChannel, KeyOf({"\x10"}, true), levelA);
        model.Put({"\x10"}, true, "");
        store->CreateLevelNew(DatabaseChannel, KeyOf({"\x30", "\x05"}, true), levelB);
        model.Put({"\x30", "\x05"}, true, "");
        // Tracked cursors on the top level and on both base levels.
        AddCursor({}, [&](int ch) {
            store->StoreDupChannel(DatabaseChannel, ch);
            store->StoreSeekFirst(ch);
        });
        AddCursor({"\x10"},
                  [&](int ch) { store->StoreOpenLevel(DatabaseChannel, KeyOf({"\x10"}), ch); });
        AddCursor({"\x30", "\x05"}, [&](int ch) { store->StoreDupChannel(levelB, ch); });
        AddCursor({"\x10"}, [&](int ch) {
            store->StoreDupChannel(levelA, ch);
            store->StoreSeekFirst(ch);
        });
    }

    // The cursor is recorded in state Start, so open must leave the channel before the first entry
    // of path.
    template <class F>
    void AddCursor(const Comps& path, F open) {
        int ch = 0;
        store->ChannelAlloc(ch);
        open(ch);
        Cursor c;
        c.ch = ch;
        c.path = path;
        model.cursors.push_back(c);
    }

    Comps RandomKey(int maxDepth) {
        Comps k;
        int depth = 1 + Rand(maxDepth);
        int bytes = 0;
        for (int i = 0; i < depth; ++i) {
            std::string c = pool[Rand(static_cast<int>(pool.size()))];
            if (GetParam().longComponents && Rand(3) == 0) {
                // Many distinct long components make large separators and tall trees.
                c = std::string(30 + Rand(30), static_cast<char>('A' + Rand(4)));
                c += static_cast<char>(Rand(256));
                c += static_cast<char>(Rand(256));
            }
            // Counts encoded bytes, length byte included. At 150, a base path of 4 bytes and a
            // marker still leave the joined key well under 255 bytes.
            if (bytes + 1 + static_cast<int>(c.size()) > 150) break;
            bytes += 1 + static_cast<int>(c.size());
            k.push_back(c);
        }
        if (k.empty()) k.push_back(pool[0]);
        return k;
    }

    // A key that names an existing entry, found by a random walk.
    Comps ExistingKey(const Comps& base) {
        // The walk stops at a plain key, at an empty level, or by chance at one entry in three, so
        // both levels and keys get named. The result is relative to base and empty when base holds
        // nothing, which callers must test.
        Node* n = model.Find(base);
        Comps k;
        while (n && n->level && !n->kids.empty()) {
            auto it = n->kids.begin();
            std::advance(it, Rand(static_cast<int>(n->kids.size())));
            k.push_back(it->first);
            n = &it->second;
            if (Rand(3) == 0) break;
        }
        return k;
    }

    std::string RandomValue() {
        // One value in ten has 100 to 255 bytes, 255 being the longest a put takes. Of the rest a
        // third are empty and the others have 0 to 19 bytes.
        int len = Rand(10) == 0 ? 100 + Rand(156) : Rand(3) == 0 ? 0 : Rand(20);
        std::string v(len, 'x');
        for (auto& c : v) c = static_cast<char>(Rand(256));
        return v;
    }

    // True when full is a protected level or a level above one: (30) and (30)(05) are refused,
    // while (30)(05)(07) lies inside and may change.
    bool Kills(const Comps& full) {
        for (const auto& p : protectedLevels)
            if (HasPrefix(p, full)) return true;
        return false;
    }

    // Two steps in five go forward, two go back and one looks up a component. The level must
    // exist, because dead cursors are closed at the end of the step that killed them.
    void CheckCursorStep(Cursor& c) {
        Node* level = model.Find(c.path);
        ASSERT_TRUE(level && level->level);
        auto& kids = level->kids;
        std::string key, value;
        int action = Rand(5);
        if (action <= 1) {
            auto it = c.state == Cursor::Start ? kids.begin() : kids.upper_bound(c.comp);
            // The key capacity of 64 is enough for the longest component used, 62 bytes and its
            // length byte.
            bool ok = store->StoreNext(c.ch, 64, key, 255, value);
            ASSERT_EQ(ok, it != kids.end()) << "next on channel " << c.ch;
            // A step that finds nothing leaves the channel where it was, so the model's cursor is
            // not changed either.
            if (!ok) return;
            ASSERT_EQ(key, static_cast<char>(it->first.size()) + it->first);
            ASSERT_EQ(store->CurrentKind(c.ch),
                      it->second.level ? EntryKind::Level : EntryKind::Key);
            if (!it->second.level) {
                ASSERT_EQ(value, it->second.value);
            }
            c.state = Cursor::On;
            c.comp = it->first;
        } else if (action <= 3) {
            // Start has nothing before it, so expect stays false. After returns its own comp, and
            // On returns the entry below comp if there is one.
            bool expect = false;
            std::map<std::string, Node>::iterator it;
            if (c.state == Cursor::After) {
                it = kids.find(c.comp);
                ASSERT_NE(it, kids.end());
                expect = true;
            } else if (c.state == Cursor::On) {
                it = kids.lower_bound(c.comp);
                if (it != kids.begin()) {
                    --it;
                    expect = true;
                }
            }
            bool ok = store->StorePrev(c.ch, 64, key, 255, value);
            ASSERT_EQ(ok, expect) << "prev on channel " << c.ch;
            if (!ok) return;
            ASSERT_EQ(key, static_cast<char>(it->first.size()) + it->first);
            if (!it->second.level) {
                ASSERT_EQ(value, it->second.value);
            }
            c.state = Cursor::On;
            c.comp = it->first;
        } else {
            std::string comp = pool[Rand(static_cast<int>(pool.size()))];
            bool ok = store->StoreGet(c.ch, KeyOf({comp}), 255, value);
            auto it = kids.find(comp);
            ASSERT_EQ(ok, it != kids.end());
            if (ok) {
                c.state = Cursor::On;
                c.comp = comp;
                return;
            }
            // A failed lookup leaves the channel in the gap where the component would stand,
            // behind the greatest smaller entry. With 04 and 0A present, a miss on 07 means After
            // 04.
            auto after = kids.lower_bound(comp);
            if (after == kids.begin()) {
                c.state = Cursor::Start;
            } else {
                c.state = Cursor::After;
                c.comp = std::prev(after)->first;
            }
        }
    }

    void CloseDeadCursors() {
        // Runs after each step that changes entries. erase returns the following cursor, so only
        // the other branch advances.
        for (auto it = model.cursors.begin(); it != model.cursors.end();) {
            if (it->dead) {
                store->CloseChannel(it->ch);
                it = model.cursors.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Verify() {
        ASSERT_EQ(CheckStructure(*store, DatabaseChannel), "");
        ASSERT_EQ(Flatten(*store, DatabaseChannel), model.Flat());
    }
};

TEST_P(StoreModel, RandomRunsMatchTheModel) {
    const RunConfig& cfg = GetParam();
    int maxHeight = 0, cursorSteps = 0;
    for (int step = 0; step < cfg.steps; ++step) {
        int r = Rand(100);
        int via = Rand(3);
        // The same kinds of change go through the database channel or a level channel. The store
        // gets the key relative to that channel, the model gets it joined to base.
        int ch = via == 0 ? DatabaseChannel : via == 1 ? levelA : levelB;
        Comps base = via == 0 ? Comps{} : via == 1 ? Comps{"\x10"} : Comps{"\x30", "\x05"};
        SCOPED_TRACE("step " + std::to_string(step));
        if (r < 45) {
            Comps rel = RandomKey(3);
            // Leaving the step here skips the checks below, which is fine as neither store nor
            // model has changed yet.
            if (Kills(Join(base, rel))) continue;
            std::string v = RandomValue();
            store->StorePut(ch, KeyOf(rel), v);
            model.Put(Join(base, rel), false, v);
        } else if (r < 52) {
            Comps rel = RandomKey(2);
            if (Kills(Join(base, rel))) continue;
            store->StorePut(ch, KeyOf(rel, true), "");
            model.Put(Join(base, rel), true, "");
        } else if (r < 68) {
            Comps rel = Rand(4) ? ExistingKey(base) : RandomKey(3);
            if (rel.empty() || Kills(Join(base, rel))) continue;
            store->StoreDelete(ch, KeyOf(rel));
            model.Delete(Join(base, rel));
        } else if (r < 78) {
            Comps rel = Rand(2) ? ExistingKey(base) : RandomKey(3);
            if (rel.empty()) continue;
            std::string v;
            bool ok = store->StoreGet(ch, KeyOf(rel), 255, v);
            Node* n = model.Find(Join(base, rel));
            ASSERT_EQ(ok, n != nullptr);
            if (n && !n->level) {
                ASSERT_EQ(v, n->value);
            }
            if (n) {
                ASSERT_EQ(store->CurrentKind(ch), n->level ? EntryKind::Level : EntryKind::Key);
            }
        } else if (r < 96) {
            ++cursorSteps;
            if (!model.cursors.empty())
                CheckCursorStep(model.cursors[Rand(static_cast<int>(model.cursors.size()))]);
        } else if (model.cursors.size() < 8) {
            // Open a channel on some existing level and keep it while entries move.
            Comps rel = ExistingKey({});
            Node* n = model.Find(rel);
            if (rel.empty() || !n || !n->level) continue;
            AddCursor(rel, [&](int nc) { store->StoreOpenLevel(DatabaseChannel, KeyOf(rel), nc); });
        } else {
            // Reached with eight cursors open, so the index is 4 to 7. The first four come from
            // SetUp and stay for the whole run.
            std::size_t i = 4 + Rand(static_cast<int>(model.cursors.size()) - 4);
            store->CloseChannel(model.cursors[i].ch);
            model.cursors.erase(model.cursors.begin() + static_cast<long>(i));
        }
        // An ASSERT inside CheckCursorStep returns only from that function, so the failure has to
        // be picked up here to end the run.
        if (HasFatalFailure()) return;
        CloseDeadCursors();
        if (step % 20 == 0) {
            ASSERT_EQ(Flatten(*store, DatabaseChannel), model.Flat());
        }
        if (step % 200 == 0) {
            ASSERT_EQ(CheckStructure(*store, DatabaseChannel), "");
            Block one{};
            // Word 0 of block 1 is the level of the root, and so the height of the tree above its
            // leaves.
            store->StoreReadBlock(DatabaseChannel, 1, one.data());
            maxHeight = std::max(maxHeight, WordAt(one, 0));
        }
    }
    Verify();
    EXPECT_EQ(events.fileErrors + events.damaged + events.internalErrors, 0);
    // Written back and read again from the disk image: the same key space.
    store->StoreFlushAll();
    // Channels are closed before the file, and the file before a second store opens it, so that
    // the second one works from what was written back.
    for (auto& c : model.cursors) store->CloseChannel(c.ch);
    store->CloseChannel(levelA);
    store->CloseChannel(levelB);
    store->StoreClose(DatabaseChannel);
    KeyedStore again(fs, events, 11);
    ASSERT_TRUE(again.StoreOpen(DatabaseChannel, "m.db"));
    EXPECT_EQ(CheckStructure(again, DatabaseChannel), "");
    EXPECT_EQ(Flatten(again, DatabaseChannel), model.Flat());
    if (cfg.longComponents) {
        EXPECT_GE(maxHeight, 3);
    }
    std::printf("seed %u: %zu entries, %u blocks, height %d, %d cursor steps\n", cfg.seed,
                model.Flat().size(), again.StoreBlockCount(DatabaseChannel), maxHeight,
                cursorSteps);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StoreModel,
                         ::testing::Values(RunConfig{1, 11, 3000, false},
                                           RunConfig{2, 4096, 3000, false},
                                           RunConfig{3, 11, 3000, true},
                                           RunConfig{4, 4096, 4000, true},
                                           RunConfig{5, 16, 2500, true}));

// More seeds on demand (VELLUMAR_STORE_SOAK=count[,steps]), alternating the
// smallest cache and long components, for soaking changes to the engine.
std::vector<RunConfig> SoakConfigs() {
    // Without the variable the list stays empty and the Soak suite has no tests.
    std::vector<RunConfig> out;
    const char* env = std::getenv("VELLUMAR_STORE_SOAK");
    if (!env) return out;
    int count = std::atoi(env), steps = 4000;
    // atoi stops at the comma, so "20,8000" means 20 seeds of 8000 steps each; without a comma a
    // seed runs 4000 steps.
    if (const char* comma = std::strchr(env, ',')) steps = std::atoi(comma + 1);
    // Seeds count up from 100. Every third one gets the large cache and every second one long
    // components, so the combinations repeat after six seeds.
    for (int i = 0; i < count; ++i)
        out.push_back(
            RunConfig{100u + static_cast<unsigned>(i), i % 3 == 2 ? 4096 : 11, steps, i % 2 == 1});
    return out;
}
INSTANTIATE_TEST_SUITE_P(Soak, StoreModel, ::testing::ValuesIn(SoakConfigs()));

}  // namespace
}  // namespace vellumar::testing
