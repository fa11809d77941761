// The block cache against a plain least-recently-used model: for a random
// pattern of reads, changes, new blocks and flushes, the cache must read and
// write the same blocks in the same order as the model (which buffer a miss
// takes, which dirty blocks go out with it, what read-ahead brings in and
// where), hold the same blocks with the same Dirty flags in the same order,
// and hand back the bytes last put into each block (or, after a Reset, the
// bytes the file holds). Walks of blocks in order check the reading ahead of
// a full cache: which misses start it, which buffers it takes and where the
// blocks it reads go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/block_cache.h"

namespace vellumar::testing {
namespace {

using Image = std::array<std::uint8_t, BlockSize>;

// A file of blocks in memory that logs every read and write in order.
class LoggingFile : public BlockFile {
  public:
    LoggingFile(std::vector<std::string>& log, bool ahead) : log_(log), ahead_(ahead) {}
    std::vector<Image> blocks;  // block n is blocks[n - 1]
    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        log_.push_back("R" + std::to_string(n));
        if (n == 0 || n > blocks.size()) return FileStatus::NotFound;
        std::memcpy(buf, blocks[n - 1].data(), BlockSize);
        return FileStatus::Ok;
    }
    int readAhead(std::uint32_t n, int count, std::uint8_t* buf) override {
        if (!ahead_) return 0;
        log_.push_back("A" + std::to_string(n) + "+" + std::to_string(count));
        for (int i = 0; i < count; ++i)
            std::memcpy(buf + i * BlockSize, blocks[n - 1 + static_cast<std::uint32_t>(i)].data(),
                        BlockSize);
        return count;
    }
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        log_.push_back("W" + std::to_string(n));
        if (n == blocks.size() + 1) blocks.emplace_back();
        std::memcpy(blocks[n - 1].data(), buf, BlockSize);
        return FileStatus::Ok;
    }
    std::uint32_t blockCount() override { return static_cast<std::uint32_t>(blocks.size()); }
    FileStatus commit() override { return FileStatus::Ok; }
    FileStatus truncate(std::uint32_t) override { return FileStatus::Ok; }
    bool durable() const override { return false; }
    const std::string& name() const override { return name_; }

  private:
    std::vector<std::string>& log_;
    bool ahead_;
    std::string name_ = "m.db";
};

// The cache as a list of buffers in recency order, head first.
class Model {
  public:
    struct Slot {
        bool attached = false;
        std::uint32_t block = 0;
        bool dirty = false;
    };
    Model(int capacity, bool ahead, std::uint32_t blocks)
        : slots_(11), capacity_(capacity), ahead_(ahead), blocks_(blocks) {}
    std::list<Slot> slots_;
    std::vector<std::string> log;

    void Get(std::uint32_t n) {
        if (auto it = FindSlot(n); it != slots_.end()) {
            slots_.splice(slots_.begin(), slots_, it);
            return;
        }
        auto it = TakeTail();
        const int room = capacity_ - static_cast<int>(slots_.size());
        const std::uint32_t first = n - (n - 1) % 16;
        const std::uint32_t last = std::min(first + 15, blocks_);
        // A full cache of 64 or more reads ahead where the miss is the block
        // after the last one the previous miss brought in, or up to 3 after it,
        // and the previous miss was such a miss too.
        const bool continues = nextMiss_ != 0 && n >= nextMiss_ && n <= nextMiss_ + 3;
        const bool onRun = onRun_;
        onRun_ = continues;
        if (room <= 0 && capacity_ >= 64 && continues && onRun && n <= blocks_ &&
            FullAhead(n, last, it))
            return;
        nextMiss_ = n + 1;
        if (ahead_ && room > 0 && last != first) {
            log.push_back("A" + std::to_string(first) + "+" + std::to_string(last - first + 1));
            int left = room;
            for (std::uint32_t b = first; b <= last; ++b)
                if (b != n && left > 0 && FindSlot(b) == slots_.end()) {
                    --left;
                    slots_.push_back(Slot{true, b, false});
                }
        } else {
            log.push_back("R" + std::to_string(n));
        }
        *it = Slot{true, n, false};
        slots_.splice(slots_.begin(), slots_, it);
    }
    void New(std::uint32_t n) {
        auto it = TakeTail();
        log.push_back("W" + std::to_string(n));
        *it = Slot{true, n, false};
        slots_.splice(slots_.begin(), slots_, it);
        blocks_ = std::max(blocks_, n);
    }
    void Dirty(std::uint32_t n) {
        Get(n);
        slots_.front().dirty = true;
    }
    void Flush() {
        std::vector<std::uint32_t> dirty;
        for (Slot& s : slots_)
            if (s.attached && s.dirty) dirty.push_back(s.block), s.dirty = false;
        std::sort(dirty.begin(), dirty.end());
        for (std::uint32_t b : dirty) log.push_back("W" + std::to_string(b));
    }
    // Writes in list order until `stopAfter` writes.
    void Idle(int stopAfter) {
        for (Slot& s : slots_) {
            if (!(s.attached && s.dirty)) continue;
            log.push_back("W" + std::to_string(s.block));
            s.dirty = false;
            if (--stopAfter == 0) return;
        }
    }
    // Every buffer unattached, nothing written, the order kept.
    void Reset() {
        for (Slot& s : slots_) s.attached = s.dirty = false;
    }
    std::list<Slot>::iterator FindSlot(std::uint32_t n) {
        return std::find_if(slots_.begin(), slots_.end(),
                            [&](const Slot& s) { return s.attached && s.block == n; });
    }

    int fullAheads = 0;  // reads ahead in a full cache
    int dirtyStops = 0;  // runs a dirty buffer cut short

  private:
    // n and the blocks after it to the end of its run of 16 (`last`), each
    // block not held taking the next clean buffer from the tail (`it`, taken
    // for n, excepted) until a dirty one; the blocks taken go behind n in
    // block order. False (nothing done) when no block could be taken.
    bool FullAhead(std::uint32_t n, std::uint32_t last, std::list<Slot>::iterator it) {
        std::vector<std::pair<std::uint32_t, std::list<Slot>::iterator>> take;
        auto v = it;
        for (std::uint32_t b = n + 1; b <= last; ++b) {
            if (FindSlot(b) != slots_.end()) continue;
            if (v == slots_.begin()) break;
            if (std::prev(v)->dirty) {
                ++dirtyStops;
                break;
            }
            --v;
            take.emplace_back(b, v);
        }
        if (take.empty() || !ahead_) return false;
        const std::uint32_t upTo = take.back().first;
        log.push_back("A" + std::to_string(n) + "+" + std::to_string(upTo - n + 1));
        ++fullAheads;
        *it = Slot{true, n, false};
        slots_.splice(slots_.begin(), slots_, it);
        auto behind = slots_.begin();
        for (auto& [b, slot] : take) {
            *slot = Slot{true, b, false};
            slots_.splice(std::next(behind), slots_, slot);
            behind = slot;
        }
        nextMiss_ = upTo + 1;
        return true;
    }
    std::list<Slot>::iterator TakeTail() {
        if (slots_.back().attached && static_cast<int>(slots_.size()) < capacity_) {
            slots_.push_back(Slot{});
            return std::prev(slots_.end());
        }
        auto tail = std::prev(slots_.end());
        if (tail->attached && tail->dirty) {
            // The dirty neighbours in the file go out with it, in block order.
            auto dirtyAt = [&](std::uint32_t b) {
                auto it = b ? FindSlot(b) : slots_.end();
                return it != slots_.end() && it->dirty ? it : slots_.end();
            };
            std::uint32_t lo = tail->block, hi = tail->block;
            for (int k = 0; k < 16 && dirtyAt(lo - 1) != slots_.end(); ++k) --lo;
            for (int k = 0; k < 16 && dirtyAt(hi + 1) != slots_.end(); ++k) ++hi;
            for (std::uint32_t b = lo; b <= hi; ++b) {
                log.push_back("W" + std::to_string(b));
                FindSlot(b)->dirty = false;
            }
        }
        *tail = Slot{};
        return tail;
    }
    int capacity_;
    bool ahead_;
    std::uint32_t blocks_;
    std::uint32_t nextMiss_ = 0;
    bool onRun_ = false;
};

struct Case {
    int capacity;
    bool ahead;
    bool walks;  // runs of blocks in order among the other accesses
};

class CacheOrder : public ::testing::TestWithParam<Case> {};

TEST_P(CacheOrder, ReadsWritesAndHoldsWhatAPlainLruDoes) {
    const auto [capacity, ahead, walks] = GetParam();
    constexpr std::uint32_t Blocks = 300;
    std::vector<std::string> log;
    StoreFile sf;
    auto file = std::make_unique<LoggingFile>(log, ahead);
    LoggingFile& lf = *file;
    lf.blocks.resize(Blocks);
    std::map<std::uint32_t, std::uint32_t> version;  // what each block's first bytes hold
    for (std::uint32_t n = 1; n <= Blocks; ++n) {
        std::memcpy(lf.blocks[n - 1].data(), &n, 4);
        version[n] = n;
    }
    sf.file = std::move(file);
    sf.id = 1;
    sf.blocks = Blocks;
    sf.open = true;

    BlockCache cache(capacity);
    Model model(capacity, ahead, Blocks);
    std::mt19937 rng(static_cast<unsigned>(capacity * 2 + ahead + 7 * walks));
    std::uint32_t stamp = 1000000;
    int resets = 0, idles = 0;
    // Mostly a hot set near a wandering centre, sometimes anywhere.
    std::uint32_t centre = 50;
    // With walks: now and then a run of 20-80 blocks in order from anywhere,
    // sometimes stepping over 1 to 5 (a run goes on over at most 3).
    std::uint32_t walkAt = 0;
    int walkLeft = 0;
    auto pick = [&]() -> std::uint32_t {
        if (walks && walkLeft == 0 && rng() % 30 == 0) {
            walkAt = 1 + rng() % sf.blocks;
            walkLeft = 20 + static_cast<int>(rng() % 61);
        }
        if (walkLeft > 0) {
            --walkLeft;
            walkAt += rng() % 10 == 0 ? 2 + rng() % 5 : 1;
            if (walkAt > sf.blocks) walkAt = 1;
            return walkAt;
        }
        if (rng() % 50 == 0) centre = 1 + rng() % sf.blocks;
        if (rng() % 4 == 0) return 1 + rng() % sf.blocks;
        const std::uint32_t off = rng() % 24;
        return std::clamp<std::uint32_t>(centre + off, 1, sf.blocks);
    };
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 100;
        std::uint32_t n = pick();
        if (op < 60) {
            BlockCache::Buffer* b = cache.GetBlock(sf, n);
            model.Get(n);
            ASSERT_NE(b, nullptr);
            std::uint32_t got;
            std::memcpy(&got, b->data.data(), 4);
            ASSERT_EQ(got, version[n]) << "step " << step << " block " << n;
        } else if (op < 90) {
            BlockCache::Buffer* b = cache.GetBlock(sf, n);
            model.Dirty(n);
            ASSERT_NE(b, nullptr);
            version[n] = ++stamp;
            std::memcpy(b->data.data(), &stamp, 4);
            b->changed();
            b->dirty = true;
        } else if (op < 96) {
            n = sf.blocks + 1;
            BlockCache::Buffer* b = cache.NewBlock(sf, n);
            model.New(n);
            model.slots_.front().dirty = true;
            ASSERT_NE(b, nullptr);
            sf.blocks = n;
            version[n] = ++stamp;
            std::memcpy(b->data.data(), &stamp, 4);
            b->dirty = true;
        } else if (op < 98) {
            cache.FlushBuffers();
            model.Flush();
        } else if (op == 98 && rng() % 4 == 0) {
            // Dropped without writing: each block reads back as the file has it.
            cache.Reset();
            model.Reset();
            ++resets;
            for (std::uint32_t m = 1; m <= sf.blocks; ++m)
                std::memcpy(&version[m], lf.blocks[m - 1].data(), 4);
        } else {
            const int stopAfter = 1 + static_cast<int>(rng() % 5);
            int written = 0;
            ++idles;
            cache.IdleFlushBuffers([&] { return ++written == stopAfter; });
            model.Idle(stopAfter);
        }
        ASSERT_EQ(log, model.log) << "step " << step;
        // The same blocks held, with the same Dirty flags, the same head.
        for (const auto& s : model.slots_) {
            if (!s.attached) continue;
            const BlockCache::Buffer* b = cache.Find(sf, s.block);
            ASSERT_NE(b, nullptr) << "step " << step << " block " << s.block;
            ASSERT_EQ(b->block, s.block);
            ASSERT_EQ(b->dirty, s.dirty) << "step " << step << " block " << s.block;
        }
        const int held = static_cast<int>(std::count_if(
            model.slots_.begin(), model.slots_.end(), [](const auto& s) { return s.attached; }));
        int cached = 0;
        for (std::uint32_t m = 1; m <= sf.blocks; ++m) cached += cache.Find(sf, m) != nullptr;
        ASSERT_EQ(cached, held) << "step " << step;
        ASSERT_EQ(cache.head()->block, model.slots_.front().block);
        // The same order of buffers, head first (0: unattached).
        std::vector<std::uint32_t> order, modelOrder;
        for (const BlockCache::Buffer* b = cache.head(); b; b = b->next)
            order.push_back(b->file ? b->block : 0);
        for (const auto& s : model.slots_) modelOrder.push_back(s.attached ? s.block : 0);
        ASSERT_EQ(order, modelOrder) << "step " << step;
        ASSERT_EQ(cache.size(), static_cast<int>(std::max<std::size_t>(capacity, model.slots_.size())));
    }
    // Every kind of event happened.
    auto count = [&](char c) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& e) { return e[0] == c; });
    };
    EXPECT_GT(count('R') + count('A'), 100);
    EXPECT_GT(count('W'), 100);
    EXPECT_GT(resets, 0);
    EXPECT_GT(idles, 0);
    if (ahead && capacity > 11) {
        EXPECT_GT(count('A'), 0);
    }
    if (ahead && walks && capacity >= 64) {
        EXPECT_GT(model.fullAheads, 20);
        // In the smaller caches dirty buffers reach the tail and end runs.
        if (capacity <= 100) {
            EXPECT_GT(model.dirtyStops, 0);
        }
    }
    cache.FlushBuffers();
    for (std::uint32_t n = 1; n <= sf.blocks; ++n) {
        std::uint32_t got;
        std::memcpy(&got, lf.blocks[n - 1].data(), 4);
        EXPECT_EQ(got, version[n]) << "block " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheOrder,
                         ::testing::Values(Case{11, false, false}, Case{40, false, false},
                                           Case{40, true, false}, Case{200, true, false},
                                           Case{63, true, true}, Case{64, true, true},
                                           Case{100, true, true}, Case{100, false, true},
                                           Case{200, true, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.capacity) +
                                    (info.param.ahead ? "Ahead" : "Plain") +
                                    (info.param.walks ? "Walks" : "");
                         });

}  // namespace
}  // namespace vellumar::testing
