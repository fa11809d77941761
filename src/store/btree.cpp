// B-tree steps (HBSUBS): reading and searching entries, insertion with block
// splits and separators, deletion through all heights, block allocation and
// compression.
#include "store/btree.h"

#include <algorithm>
#include <cstring>

#include "platform/recovery.h"

namespace vellumar {

using namespace fmt;

namespace fmt {

std::string ComponentOf(const std::uint8_t* d, const Entry& e) {
    if (e.shortForm) return std::string(1, static_cast<char>(e.shortByte));
    if (e.compLen == 0) return {};
    return std::string(reinterpret_cast<const char*>(At(d, e.compPos)), e.compLen);
}

int EncodeKeyEntryTo(std::string_view comp, std::string_view value, char* out) {
    int n = 0;
    if (value.empty()) {
        out[n++] = static_cast<char>(0x80 | comp.size());
        if (!comp.empty()) std::memcpy(out + n, comp.data(), comp.size());
        return n + static_cast<int>(comp.size());
    }
    if (comp.size() == 1 && static_cast<unsigned char>(comp[0]) <= 63) {
        out[n++] = static_cast<char>(0x40 | static_cast<unsigned char>(comp[0]));
    } else {
        out[n++] = static_cast<char>(comp.size());
        if (!comp.empty()) std::memcpy(out + n, comp.data(), comp.size());
        n += static_cast<int>(comp.size());
    }
    out[n++] = static_cast<char>(value.size());
    std::memcpy(out + n, value.data(), value.size());
    return n + static_cast<int>(value.size());
}

std::string EncodeKeyEntry(std::string_view comp, std::string_view value) {
    char bytes[MaxKeyEntryBytes];
    return std::string(bytes, static_cast<std::size_t>(EncodeKeyEntryTo(comp, value, bytes)));
}

std::string EncodeOpener(std::string_view comp) {
    std::string out(1, static_cast<char>(0xC0 | comp.size()));
    out += comp;
    return out;
}

}  // namespace fmt

// ---------------------------------------------------------------- reporting

void StoreEngine::Damaged() {
    events_.fileDamaged();
    throw Abort{};  // a reporter that returned anyway must not let the step go on
}

void StoreEngine::Contradiction() {
    ErrorInFile();
    throw Abort{};
}

void StoreEngine::ErrorInFile() const {
    if (callerSet_)
        events_.errorInFileAt(caller_);
    else
        events_.errorInFile();
}

void StoreEngine::InternalError(int code) const {
    if (callerSet_)
        events_.internalErrorAt(code, caller_);
    else
        events_.internalError(code);
    throw Abort{};
}

void StoreEngine::Step() {
    if (++steps_ > stepLimit_) Damaged();
}

// ------------------------------------------------------------- block access

const std::uint8_t* StoreEngine::Raw(std::uint32_t n) {
    if (!file_ || n == 0 || n > file_->blocks || n > MaxBlocks) Damaged();
    if (partials_) CompletePartials();
    BlockCache::Buffer* b = cache_.GetBlock(*file_, n);
    if (!b) Damaged();
    return b->data.data();
}

std::uint8_t* StoreEngine::Write(std::uint32_t n, bool entries) {
    if (!file_ || n == 0 || n > file_->blocks || n > MaxBlocks) Damaged();
    if (partials_) CompletePartials();
    BlockCache::Buffer* b = cache_.GetBlock(*file_, n);
    if (!b) Damaged();
    if (txn_ && !Saved(n)) {
        undo_.emplace_back(n, b->data.data());
        NoteSaved(n, b);
    }
    b->dirty = true;
    if (entries) b->changed();
    return b->data.data();
}

std::uint8_t* StoreEngine::WRange(std::uint32_t n, int from, int to) {
    if (!file_ || n == 0 || n > file_->blocks || n > MaxBlocks) Damaged();
    if (partials_) {
        // Any other write or miss completes a partial image first, so one
        // is left at most, the last saved. A second placement in the same
        // block (a key inside the level just placed) widens it instead.
        Undo& u = undo_.back();
        BlockCache::Buffer* held = undoBlocks_.back().buffer;
        if (u.block == n && u.partial() && held->file == file_ && held->block == n) {
            u.widen(held->data.data(), from, to);
            held->dirty = true;
            held->changed();
            return held->data.data();
        }
        CompletePartials();
    }
    BlockCache::Buffer* b = cache_.GetBlock(*file_, n);
    if (!b) Damaged();
    if (txn_ && !Saved(n)) {
        undo_.emplace_back(n, b->data.data(), from, to);
        ++partials_;
        NoteSaved(n, b);
    }
    b->dirty = true;
    b->changed();
    return b->data.data();
}

// Block n's first image was just added to undo_, saved from buffer b.
void StoreEngine::NoteSaved(std::uint32_t n, BlockCache::Buffer* b) {
    undoBlocks_.push_back({n, b});
    if (!undoIndex_.empty() || undoBlocks_.size() > 16) {
        if (undoIndex_.empty())
            for (const Saving& v : undoBlocks_) undoIndex_.insert(v.block);
        undoIndex_.insert(n);
    }
}

// A partial image's block is still in the buffer it was saved from: every
// cache miss since (which alone can take a buffer) ran this first. Reading it
// again is the last resort, never met.
void StoreEngine::CompletePartials() {
    for (std::size_t i = undo_.size(); i-- > 0 && partials_ > 0;) {
        Undo& u = undo_[i];
        if (!u.partial()) continue;
        const BlockCache::Buffer* b = undoBlocks_[i].buffer;
        const std::uint8_t* d = nullptr;
        if (b->file == file_ && b->block == u.block) {
            d = b->data.data();
        } else if (BlockCache::Buffer* again = cache_.GetBlock(*file_, u.block)) {
            d = again->data.data();
        }
        if (d) u.complete(d);
        --partials_;
    }
    partials_ = 0;
}

bool StoreEngine::Saved(std::uint32_t n) const {
    if (!undoIndex_.empty()) return undoIndex_.count(n) != 0;
    for (const Saving& v : undoBlocks_)
        if (v.block == n) return true;
    return false;
}

std::uint32_t StoreEngine::PrevOf(std::uint32_t b) {
    return b == 1 ? 0 : Hdr(b, HPrev);
}
std::uint32_t StoreEngine::NextOf(std::uint32_t b) {
    return b == 1 ? 0 : Hdr(b, HNext);
}

// ------------------------------------------------------------- transactions

void StoreEngine::Begin() {
    txn_ = true;
    undo_.clear();
    partials_ = 0;
    undoBlocks_.clear();
    if (!undoIndex_.empty()) undoIndex_.clear();  // clearing an empty set still wipes its buckets
    grownInTxn_.clear();
    blocksAtBegin_ = file_->blocks;
    // A channel's place is saved when the change first moves it (Keep).
    marked_ = 0;
}

void StoreEngine::Commit() {
    txn_ = false;
    undo_.clear();
    partials_ = 0;
    undoBlocks_.clear();
    if (!undoIndex_.empty()) undoIndex_.clear();
    grownInTxn_.clear();
}

void StoreEngine::Rollback() {
    if (!txn_) return;
    txn_ = false;
    file_->lastLeaf = 0;
    if (partials_) CompletePartials();
    for (const Undo& u : undo_) cache_.Install(*file_, u.block, u.image.data());
    if (!grownInTxn_.empty()) {
        // Blocks added to the file stay in it, as free blocks.
        BlockCache::Buffer* root = cache_.Find(*file_, 1);
        if (root) {
            std::array<std::uint8_t, BlockSize> one = root->data;
            for (std::uint32_t g : grownInTxn_) {
                std::array<std::uint8_t, BlockSize> blank{};
                SetWord(blank.data(), HPrev, Word(one.data(), HPrev));
                SetWord(one.data(), HPrev, g);
                cache_.Install(*file_, g, blank.data());
            }
            SetWord(one.data(), HNext, file_->blocks);
            cache_.Install(*file_, 1, one.data());
        }
    }
    for (std::uint64_t bits = marked_; bits; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        Channel& c = channels_[i];
        if (c.file.get() != file_) continue;
        const ChannelMark& m = marks_[i];
        c.cur = m.cur;
        c.dead = m.dead;
        c.inLevel = m.inLevel;
        c.curBlock = m.curBlock;
        c.curPos = m.curPos;
        c.nextPos = m.nextPos;
        c.keyKnown = false;
    }
    undo_.clear();
    partials_ = 0;
    undoBlocks_.clear();
    if (!undoIndex_.empty()) undoIndex_.clear();
    grownInTxn_.clear();
}

// ------------------------------------------------------- reading, searching

StoreEngine::Pos StoreEngine::StartAt(std::uint32_t block, int pos) {
    Pos ps;
    ps.block = block;
    ps.height = Hdr(block, HLevel);
    ps.after = pos;
    return ps;
}

const std::uint8_t* StoreEngine::StepToNextBlock(Pos& ps, const std::uint8_t* d) {
    std::uint32_t nb = ps.block == 1 ? 0 : Word(d, HNext);
    if (!nb) Damaged();
    Step();
    const std::uint8_t* nd = R(nb);
    if (Word(nd, HLevel) != ps.height || Word(nd, HPrev) != ps.block) Damaged();
    ps.block = nb;
    ps.after = Word(nd, HFirstOwn);
    return nd;
}

void StoreEngine::TakeEntry(Pos& ps, const std::uint8_t* d, const Entry& e) {
    ps.cur = e.pos;
    ps.prevChild = ps.child;
    ps.kind = e.kind;
    ps.takeValue(e);
    if (e.hasValue && ps.height > 0) {
        if (e.valueLen != 2) Damaged();
        ps.child = Word(At(d, e.valuePos), 0);
    }
    ps.after = e.after;
}

void StoreEngine::ReadEntry(Pos& ps) {
    for (;;) {
        const std::uint8_t* d = Current(ps.block);
        int used = Word(d, HUsed);
        if (used > Area) Damaged();
        if (ps.after > used) {
            StepToNextBlock(ps, d);
            continue;
        }
        Entry e;
        if (!Decode(d, ps.after, used, e)) Damaged();
        ps.comp.assign(d, e);
        TakeEntry(ps, d, e);
        return;
    }
}

void StoreEngine::SkipLevel(Pos& ps) {
    int depth = 1;
    while (depth > 0) {
        ReadEntry(ps);
        if (ps.kind == OpenerEntry)
            ++depth;
        else if (ps.kind == CloserEntry)
            --depth;
    }
}

// SkipLevel for a step that only needs where the level ends: reads the tags in
// place, with the same checks as Decode, and leaves ps.after just behind the
// closer (ps.block its block); the rest of ps is left for the next ReadEntry.
void StoreEngine::SkipLevelTo(Pos& ps) {
    const std::uint8_t* d = Current(ps.block);
    int used = Word(d, HUsed);
    if (used > Area) Damaged();
    int depth = 1, p = ps.after;
    for (;;) {
        if (p > used) {
            ps.after = p;
            d = StepToNextBlock(ps, d);
            used = Word(d, HUsed);
            if (used > Area) Damaged();
            p = ps.after;
            continue;
        }
        const int after = EntryEnd(d, p, used);
        if (after == 0) Damaged();
        const std::uint8_t tag = *At(d, p);
        if ((tag >> 6) == 3) depth += (tag & 63) != 0 ? 1 : -1;  // an opener or a closer
        p = after;
        if (depth == 0) {
            ps.after = p;
            return;
        }
    }
}

namespace {

// The first four bytes of a component, big-endian, padded with zeros: when the
// heads of two components differ, the components compare as the heads do (a
// zero pad stands where the shorter one has ended, below any byte but zero,
// and a zero byte against a pad gives equal heads).
std::uint32_t HeadOf(const char* p, std::size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (n >= 4)
        return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    std::uint32_t h = 0;
    if (n > 0) h = static_cast<std::uint32_t>(b[0]) << 24;
    if (n > 1) h |= static_cast<std::uint32_t>(b[1]) << 16;
    if (n > 2) h |= static_cast<std::uint32_t>(b[2]) << 8;
    return h;
}

// Decodes every entry of block d (its level word `height`) into dir; leaves
// dir unusable when an entry does not decode or an index entry's value is not
// a child number.
void BuildDirectory(const std::uint8_t* d, int height, BlockDirectory& dir) {
    dir.usable = false;
    dir.items.clear();
    const int used = Word(d, HUsed);
    if (used > Area) return;
    // Entries in block order, read from their tags with Decode's checks; the
    // entries of each depth counted (depths run from -Area to Area).
    std::array<std::uint32_t, Area> heads;
    std::array<std::uint16_t, 2 * Area + 2> perDepth{};
    int depth = 0, minDepth = 0, maxDepth = 0, lastValued = -1;
    for (int p = 1; p <= used;) {
        const std::uint8_t tag = *At(d, p);
        const int low = tag & 63;
        int after, valuePos = 0, valueLen = -1, compLen = low;
        std::uint8_t kind = KeyEntry;
        switch (tag >> 6) {
            case 0:
                if (p + 1 + low > used) return;
                valuePos = p + 2 + low;
                valueLen = *At(d, p + 1 + low);
                after = valuePos + valueLen;
                break;
            case 1:
                if (p + 1 > used) return;
                valuePos = p + 2;
                valueLen = *At(d, p + 1);
                after = valuePos + valueLen;
                compLen = -1;  // the short form: the component is `low`
                break;
            case 2:
                if (low == 0) return;
                after = p + 1 + low;
                break;
            default:
                after = p + 1 + low;
                kind = low == 0 ? CloserEntry : OpenerEntry;
        }
        if (after - 1 > used) return;
        const std::uint32_t head = compLen < 0 ? static_cast<std::uint32_t>(low) << 24
                                   : HeadOf(reinterpret_cast<const char*>(At(d, p + 1)), compLen);
        const bool valued = valueLen >= 0;
        if (height > 0 && valued && valueLen != 2) return;
        const int i = static_cast<int>(dir.items.size());
        heads[i] = head;
        ++perDepth[depth + Area];
        dir.items.push_back(
            {static_cast<std::uint16_t>(p), static_cast<std::int16_t>(depth),
             static_cast<std::uint16_t>(height > 0 && valued ? Word(At(d, valuePos), 0) : 0),
             static_cast<std::int16_t>(lastValued), 0, 0, kind});
        if (valued) lastValued = i;
        minDepth = std::min(minDepth, depth);
        maxDepth = std::max(maxDepth, depth);
        if (kind == OpenerEntry)
            ++depth;
        else if (kind == CloserEntry)
            --depth;
        p = after;
    }
    const int n = static_cast<int>(dir.items.size());
    dir.count = n;
    dir.places.resize(static_cast<std::size_t>(n));
    dir.end = used + 1;
    dir.minDepth = minDepth;
    // Entries by depth, in block order within each depth (a counting sort).
    const int levels = maxDepth - minDepth + 1;
    dir.runStart.resize(static_cast<std::size_t>(levels) + 1);
    dir.runStart[0] = 0;
    for (int l = 0; l < levels; ++l)
        dir.runStart[l + 1] = static_cast<std::uint16_t>(dir.runStart[l] + perDepth[minDepth + l + Area]);
    // next[l]: the next free place of depth minDepth + l; open[l]: the first
    // place of that depth whose closer has not come yet. Each place learns
    // the place of the first closer at or after it in its run (the run's end
    // when there is none): where that level's entries end.
    std::array<std::uint16_t, Area + 2> next, open;
    for (int l = 0; l < levels; ++l) next[l] = open[l] = dir.runStart[l];
    BlockDirectory::Item* items = dir.items.data();
    BlockDirectory::Place* places = dir.places.data();
    for (int i = 0; i < n; ++i) {
        BlockDirectory::Item& it = items[i];
        const int l = it.depth - minDepth;
        const std::uint16_t k = next[l]++;
        it.place = k;
        it.runEnd = dir.runStart[l + 1];
        BlockDirectory::Place& pl = places[k];
        pl.item = static_cast<std::uint16_t>(i);
        pl.head = heads[i];
        if (it.kind == CloserEntry) {
            for (int q = open[l]; q <= k; ++q) places[q].closerAt = k;
            open[l] = static_cast<std::uint16_t>(k + 1);
        }
    }
    for (int l = 0; l < levels; ++l)
        for (int q = open[l]; q < dir.runStart[l + 1]; ++q) places[q].closerAt = dir.runStart[l + 1];
    dir.next = 0;
    dir.usable = true;
}

}  // namespace

// Index blocks only: they are few, read by every descent and seldom changed.
// A leaf is searched tag by tag (FindInLeaf): a directory for each leaf costs
// more in memory traffic than the halving saves (the scan reads the block's
// bytes in order; a directory adds lines met cold), and leaves change on
// every insert.
const BlockDirectory* StoreEngine::DirectoryOf(BlockCache::Buffer& b, const std::uint8_t* d,
                                               int height) {
    if (height == 0 || b.data.data() != d) return nullptr;
    if (!b.dirValid) {
        BuildDirectory(d, Word(d, HLevel), b.dir);
        b.dirValid = true;
    }
    return b.dir.usable ? &b.dir : nullptr;
}

// The same steps as FindInLevel's loop over the block's entries, found by
// halving among the entries of the level searched: those lie side by side in
// the directory's order, sorted by component, up to the closer that ends the
// level. The entry the search stops at is taken as ReadEntry would have
// taken it after reading every entry before it from ps.after on (so the
// child pointers in force are the same).
StoreEngine::DirResult StoreEngine::FindInBlock(Pos& ps, const std::uint8_t* d,
                                                const BlockDirectory& dir, const Components& key,
                                                std::size_t& i, int& depth, bool& equal) {
    const int n = dir.count;
    const BlockDirectory::Item* items = dir.items.data();
    const BlockDirectory::Place* places = dir.places.data();
    // The halvings below read places all over the directory, and the entries
    // they stop at: the lines of both are asked for at once rather than met
    // one after another.
    auto ask = [](const void* array, std::size_t bytes) {
        if (bytes == 0) return;
        const auto* from = static_cast<const char*>(array);
        const char* last = from + bytes - 1;
        for (const char* at = from; at < last; at += 64) __builtin_prefetch(at);
        __builtin_prefetch(last);
    };
    ask(places, static_cast<std::size_t>(n) * sizeof *places);
    ask(items, static_cast<std::size_t>(n) * sizeof *items);
    auto item = [items](int i) -> const BlockDirectory::Item& { return items[i]; };
    auto place = [places](int k) -> const BlockDirectory::Place& { return places[k]; };
    // Where the last search here stopped, or the block's first entry.
    int s = ps.after == 1 ? 0 : dir.next;
    if (s >= n || item(s).pos != ps.after) {
        // Not where the last search here stopped: the entry at ps.after by halving.
        const BlockDirectory::Item* at =
            std::lower_bound(items, items + n, ps.after,
                             [](const BlockDirectory::Item& x, int p) { return x.pos < p; });
        if (at == items + n || at->pos != ps.after) return DirNone;
        s = static_cast<int>(at - items);
    }
    int level = item(s).depth - depth;
    std::string_view comp = key[i];

    // The first place in order at or after entry `from` of the run of depth
    // l; runEnd is the run's end (-1 when no entry has that depth).
    auto placeOf = [&](int l, int from, int& runEnd) -> int {
        const int r = l - dir.minDepth;
        if (r < 0 || r + 1 >= static_cast<int>(dir.runStart.size())) {
            runEnd = -1;
            return -1;
        }
        runEnd = dir.runStart[r + 1];
        return static_cast<int>(
            std::lower_bound(places + dir.runStart[r], places + runEnd, from,
                             [](const BlockDirectory::Place& x, int f) { return x.item < f; }) -
            places);
    };
    // Entry i as Decode gives it (the directory was built from entries that
    // decode, each ending where the next begins).
    auto entryAt = [&](int i) {
        Entry e;
        const int p = item(i).pos;
        const std::uint8_t tag = *At(d, p);
        const int low = tag & 63;
        e.kind = item(i).kind;
        e.pos = p;
        e.after = i + 1 < n ? item(i + 1).pos : dir.end;
        switch (tag >> 6) {
            case 0:
                e.compPos = p + 1;
                e.compLen = low;
                e.hasValue = true;
                e.valueLen = *At(d, p + 1 + low);
                e.valuePos = p + 2 + low;
                break;
            case 1:
                e.shortForm = true;
                e.shortByte = static_cast<std::uint8_t>(low);
                e.compLen = 1;
                e.hasValue = true;
                e.valueLen = *At(d, p + 1);
                e.valuePos = p + 2;
                break;
            default:
                if (low != 0) {
                    e.compPos = p + 1;
                    e.compLen = low;
                }
        }
        return e;
    };
    auto take = [&](int i) {
        const Entry e = entryAt(i);
        const int j = item(i).lastValued;
        if (ps.height > 0 && j >= s) ps.child = item(j).child;
        ps.cur = e.pos;
        ps.prevChild = ps.child;
        ps.kind = e.kind;
        ps.takeValue(e);
        if (ps.height > 0 && e.hasValue) ps.child = item(i).child;
        ps.after = e.after;
        return e;
    };
    // The component of an entry that is not a closer, read from its tag (the
    // directory was built from entries that decode).
    auto compareAt = [&](int i) {
        const std::uint8_t* tag = At(d, item(i).pos);
        if ((*tag >> 6) == 1) {
            const char one = static_cast<char>(*tag & 63);
            return CompareComponents(std::string_view(&one, 1), comp);
        }
        return CompareComponents(
            std::string_view(reinterpret_cast<const char*>(tag + 1), *tag & 63), comp);
    };
    auto passed = [&]() {
        take(n - 1);
        const int k = item(n - 1).kind;
        depth = item(n - 1).depth + (k == OpenerEntry ? 1 : k == CloserEntry ? -1 : 0) - level;
        return DirPassed;
    };

    int from = s;
    if (depth > 0) {
        // Past the closer that ends the level ps is inside.
        int runEnd = 0;
        const int k = placeOf(level + 1, s, runEnd);
        if (k < 0 || k >= runEnd || place(k).closerAt >= runEnd) return passed();
        from = place(place(k).closerAt).item + 1;
    }
    int runEnd = 0;
    int k;
    if (from == s) {
        // Entry s is of the level searched: its own place in order.
        k = item(s).place;
        runEnd = item(s).runEnd;
    } else {
        k = placeOf(level, from, runEnd);
        if (k < 0) return passed();
    }
    int levelEnd;
    for (;;) {
        levelEnd = k < runEnd ? place(k).closerAt : k;
        int lo = k, hi = levelEnd;
        bool same = false;
        const std::uint32_t want = HeadOf(comp.data(), comp.size());
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            const std::uint32_t h = place(mid).head;
            const int c = h != want ? (h < want ? -1 : 1) : compareAt(place(mid).item);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
                same = c == 0;
            }
        }
        if (lo >= levelEnd) break;
        const int stop = place(lo).item;
        dir.next = stop + 1;
        if (same && item(stop).kind == OpenerEntry && i + 1 < key.size() && stop + 1 < n) {
            // Inside the level just found, at its first entry: the next
            // component is searched from there as a new search in this block
            // would. The opener is not taken: ps takes the entry the search
            // ends at, and an opener names no child, so the child pointers in
            // force come out the same.
            comp = key[++i];
            level = item(stop + 1).depth;
            k = item(stop + 1).place;
            runEnd = item(stop + 1).runEnd;
            continue;
        }
        const Entry e = take(stop);
        ps.comp.assign(d, e);
        equal = same;
        depth = 0;
        return DirStop;
    }
    if (levelEnd < runEnd) {
        take(place(levelEnd).item);  // the closer of the level searched
        ps.comp.len = 0;
        equal = false;
        depth = 0;
        return DirStop;
    }
    return passed();
}

// The loop of ReadEntry and SkipLevel done in place on the block's bytes:
// the component is compared where it lies and copied only for the entry the
// search stops at. A block with a directory is searched through it; a leaf
// is read tag by tag, the entries passed over never decoded.
bool StoreEngine::FindInLevel(Pos& ps, const Components& key, std::size_t& i, bool& skip) {
    const std::uint8_t* d = Current(ps.block);
    int used = Word(d, HUsed);
    if (used > Area) Damaged();
    int depth = skip ? 1 : 0;
    skip = false;
    if (ps.height == 0) return FindInLeaf(ps, d, used, key, i, depth);
    std::string_view comp = key[i];
    bool tryDirectory = true;
    for (;;) {
        if (ps.after > used) {
            d = StepToNextBlock(ps, d);
            used = Word(d, HUsed);
            tryDirectory = true;
            continue;
        }
        if (tryDirectory) {
            tryDirectory = false;
            BlockCache::Buffer& b = *cache_.head();
            if (const BlockDirectory* dir = b.dirValid && b.data.data() == d
                                                ? (b.dir.usable ? &b.dir : nullptr)
                                                : DirectoryOf(b, d, ps.height)) {
                bool equal = false;
                const DirResult r = FindInBlock(ps, d, *dir, key, i, depth, equal);
                if (r == DirStop) return equal;
                comp = key[i];
                if (r == DirPassed) continue;
            }
        }
        Entry e;
        if (!Decode(d, ps.after, used, e)) Damaged();
        TakeEntry(ps, d, e);
        if (depth > 0) {
            if (e.kind == OpenerEntry)
                ++depth;
            else if (e.kind == CloserEntry)
                --depth;
            continue;
        }
        if (e.kind == CloserEntry) {
            ps.comp.len = 0;
            return false;
        }
        const char* have = e.shortForm ? reinterpret_cast<const char*>(&e.shortByte)
                                       : reinterpret_cast<const char*>(At(d, e.compPos));
        std::size_t haveLen = e.shortForm ? 1 : static_cast<std::size_t>(e.compLen);
        int c = CompareComponents(std::string_view(have, haveLen), comp);
        if (c < 0) {
            if (e.kind == OpenerEntry) depth = 1;
            continue;
        }
        ps.comp.len = static_cast<std::uint8_t>(haveLen);
        if (haveLen) std::memcpy(ps.comp.bytes, have, haveLen);
        return c == 0;
    }
}

namespace {

// The commonest level passed over in a leaf holds one key and its closer:
// with p just inside such a level, lying whole in the block, moves p past its
// closer and returns true; otherwise leaves p for reading entry by entry.
inline bool StepOverOneKeyLevel(const std::uint8_t* d, int used, int& p) {
    if (p >= used) return false;
    const std::uint8_t t = *At(d, p);
    const int l = t & 63;
    int q;
    switch (t >> 6) {
        case 2:
            if (l == 0) return false;
            q = p + 1 + l;
            break;
        case 3:
            return false;
        default: {
            const int lenAt = (t >> 6) == 0 ? p + 1 + l : p + 1;
            if (lenAt > used) return false;
            q = lenAt + 1 + *At(d, lenAt);
        }
    }
    if (q > used || *At(d, q) != Closer) return false;
    p = q + 1;
    return true;
}

}  // namespace

// FindInLevel in a leaf (block d, `used` bytes, `depth` levels below the one
// searched): every entry is read from its tag with Decode's checks, levels
// passed over are only counted, and only the entry the search stops at is
// decoded and taken, so ps ends as reading entry by entry leaves it (in a
// leaf an entry passed over leaves nothing behind in ps but its place).
bool StoreEngine::FindInLeaf(Pos& ps, const std::uint8_t* d, int used, const Components& key,
                             std::size_t& i, int depth) {
    int p = ps.after;
    std::string_view comp = key[i];
    // Levels of the level searched whose component's head (HeadOf) is below
    // the searched one's are certainly passed over: stepped over without a
    // full comparison. Anything else goes through the reading below.
    std::uint32_t want = HeadOf(comp.data(), comp.size());
    for (;;) {
        if (p > used) {
            ps.after = p;
            d = StepToNextBlock(ps, d);
            used = Word(d, HUsed);
            p = ps.after;
            continue;
        }
        while (depth == 0 && p >= 1 && p < used) {
            const std::uint8_t tag = *At(d, p);
            if ((tag >> 6) != 3 || tag == Closer) break;
            const int after = p + 1 + (tag & 63);
            if (after - 1 > used ||
                HeadOf(reinterpret_cast<const char*>(At(d, p + 1)), tag & 63) >= want)
                break;
            p = after;
            if (!StepOverOneKeyLevel(d, used, p)) {
                depth = 1;
                break;
            }
        }
        if (p > used) continue;
        if (p < 1) Damaged();
        const std::uint8_t* at = At(d, p);
        const int low = *at & 63;
        int after, compLen = low;
        const char* have = reinterpret_cast<const char*>(at + 1);
        char one = 0;  // the component of a short-form entry
        bool opener = false;
        switch (*at >> 6) {
            case 0: {
                const int lenAt = p + 1 + low;
                if (lenAt > used) Damaged();
                after = lenAt + 1 + *At(d, lenAt);
                break;
            }
            case 1:
                if (p + 1 > used) Damaged();
                after = p + 2 + at[1];
                one = static_cast<char>(low);
                have = &one;
                compLen = 1;
                break;
            case 2:
                if (low == 0) Damaged();
                after = p + 1 + low;
                break;
            default:
                after = p + 1 + low;
                if (low == 0) {
                    if (depth == 0) {
                        if (after - 1 > used) Damaged();
                        Entry e;
                        Decode(d, p, used, e);
                        TakeEntry(ps, d, e);
                        ps.comp.len = 0;
                        return false;
                    }
                    --depth;
                } else if (depth > 0) {
                    ++depth;
                } else {
                    opener = true;
                }
        }
        if (after - 1 > used) Damaged();
        if (depth > 0 || (*at == Closer)) {
            p = after;
            continue;
        }
        const int c = CompareComponents(std::string_view(have, compLen), comp);
        if (c < 0) {
            p = after;
            if (opener && !StepOverOneKeyLevel(d, used, p)) depth = 1;
            continue;
        }
        if (c == 0 && opener && i + 1 < key.size()) {
            // Inside the level found, at its first entry: the next component
            // is searched from there as a new search would. Only the entry
            // the search ends at is taken (a leaf entry passed leaves nothing
            // behind in ps).
            comp = key[++i];
            want = HeadOf(comp.data(), comp.size());
            p = after;
            continue;
        }
        Entry e;
        Decode(d, p, used, e);
        TakeEntry(ps, d, e);
        ps.comp.len = static_cast<std::uint8_t>(compLen);
        if (compLen) std::memcpy(ps.comp.bytes, have, compLen);
        return c == 0;
    }
}

std::uint16_t StoreEngine::LastChild(std::uint32_t b) {
    const std::uint8_t* d = R(b);
    int used = Word(d, HUsed);
    std::uint16_t child = 0;
    for (int p = 1; p <= used;) {
        Entry e;
        if (!Decode(d, p, used, e)) Damaged();
        if (e.hasValue) {
            if (e.valueLen != 2) Damaged();
            child = Word(At(d, e.valuePos), 0);
        }
        p = e.after;
    }
    return child;
}

// The child pointer in force at ps: c, or when none was read in this block,
// the last child pointer of the nearest earlier block of the height.
std::uint16_t StoreEngine::ChildBefore(const Pos& ps, std::uint16_t c) {
    std::uint32_t b = ps.block;
    while (!c) {
        b = PrevOf(b);
        if (!b) Damaged();
        Step();
        c = LastChild(b);
    }
    return c;
}

StoreEngine::Found StoreEngine::SearchFrom(Pos ps, const Components& key, int target) {
    Found r;
    for (;;) {
        std::size_t i = 0;
        bool skip = false;
        r.throughKey = false;
        while (i < key.size()) {
            if (!FindInLevel(ps, key, i, skip)) break;
            ++i;
            if (i < key.size() && ps.kind != OpenerEntry) {
                r.throughKey = true;
                break;
            }
        }
        r.found = i == key.size();
        r.matched = i;
        if ((target < 0 && r.found) || ps.height == 0 || ps.height == target) {
            r.pos = ps;
            return r;
        }
        std::uint16_t c = ChildBefore(ps, ps.prevChild);
        if (c < 2 || c > file_->blocks) Damaged();
        int h = ps.height;
        ps = StartAt(c, 1);
        if (ps.height != h - 1) Damaged();
    }
}

StoreEngine::Found StoreEngine::Search(const Components& key, int target) {
    Pos root = StartAt(1, 1);
    if (root.height < 1) Damaged();
    return SearchFrom(root, key, target);
}

namespace {

// The component of entry e of block d, where it lies.
inline std::string_view ComponentView(const std::uint8_t* d, const Entry& e) {
    if (e.shortForm) return {reinterpret_cast<const char*>(&e.shortByte), 1};
    return {reinterpret_cast<const char*>(At(d, e.compPos)), static_cast<std::size_t>(e.compLen)};
}

}  // namespace

// A search from the start of leaf b (its context header opens the levels open
// where its own entries begin) reaches the key's place exactly as a descent
// from the root does, provided that place does not lie before b's own entries
// and the scan stays inside b. The first is settled by the first comparison
// that is not an equal header opener: an entry smaller than the searched
// component (everything before it is smaller too), or an own entry equal to
// it. An entry greater than it, a closer, or a key found in the header leave
// it open, and so does running past b's end: the caller then searches from the
// root. Only b is read. `from` (when it names an own entry of b as it says)
// starts the scan after that entry instead: everything before it is passed
// as a scan from the start would pass it, so the result is the same.
bool StoreEngine::LeafSearch(std::uint32_t b, const Components& key, Found& r,
                             const LeafStart* from) {
    if (!file_ || b < 2 || b > file_->blocks) return false;
    BlockCache::Buffer* buf = cache_.GetBlock(*file_, b);
    if (!buf) return false;
    const std::uint8_t* d = buf->data.data();
    int used = Word(d, HUsed), fo = Word(d, HFirstOwn);
    if (Word(d, HLevel) != 0 || used > Area || fo < 1 || fo > used + 1) return false;
    bool settled = false;
    Pos ps;
    ps.block = b;
    ps.height = 0;
    ps.after = 1;
    Entry e;
    std::size_t i = 0;
    int skip = 0;  // levels to pass over before the next entry is read
    if (from && from->entry >= fo && Decode(d, from->entry, used, e) && e.after == from->after &&
        e.kind == (from->opener ? OpenerEntry : KeyEntry) && ComponentView(d, e) == from->comp) {
        // The entry was compared below the key (or found as a level the key
        // lies in) at an own entry: settled.
        ++startsAfterCurrent;
        settled = true;
        ps.after = from->after;
        i = from->i;
        skip = from->depth;
    }
    // Reads the entry at ps.after into ps; false when it is not in this block.
    auto read = [&]() -> bool {
        if (ps.after > used || !Decode(d, ps.after, used, e)) return false;
        if (e.pos < fo && e.kind != OpenerEntry) return false;
        ps.cur = e.pos;
        ps.kind = e.kind;
        ps.after = e.after;
        return true;
    };
    bool found = false;
    r.throughKey = false;
    while (i < key.size()) {
        std::string_view comp = key[i];
        found = false;
        for (;;) {
            if (skip) {
                // Past the level just passed over, on the tags alone, with
                // the checks of read(); the next read() takes the entry after.
                int p = ps.after;
                for (int depth = skip; depth > 0;) {
                    if (p < 1 || p > used) return false;
                    const std::uint8_t tag = *At(d, p);
                    const int low = tag & 63;
                    if (p < fo && ((tag >> 6) != 3 || low == 0)) return false;
                    switch (tag >> 6) {
                        case 0:
                        case 1: {
                            const int lenAt = (tag >> 6) == 0 ? p + 1 + low : p + 1;
                            if (lenAt > used) return false;
                            p = lenAt + 1 + *At(d, lenAt);
                            break;
                        }
                        case 2:
                            if (low == 0) return false;
                            p += 1 + low;
                            break;
                        default:
                            p += 1 + low;
                            depth += low != 0 ? 1 : -1;
                    }
                    if (p - 1 > used) return false;
                }
                ps.after = p;
                skip = 0;
            }
            if (!read()) return false;
            if (e.kind == CloserEntry) {
                if (!settled) return false;
                break;
            }
            std::string_view have =
                e.shortForm
                    ? std::string_view(reinterpret_cast<const char*>(&e.shortByte), 1)
                    : std::string_view(reinterpret_cast<const char*>(At(d, e.compPos)), e.compLen);
            int c = CompareComponents(have, comp);
            if (c < 0) {
                settled = true;
                if (e.kind == OpenerEntry) skip = 1;
                continue;
            }
            if (c > 0 && !settled) return false;
            if (c == 0) {
                if (e.pos >= fo) settled = true;
                found = true;
            }
            break;
        }
        if (!found) break;
        ++i;
        if (i < key.size() && ps.kind != OpenerEntry) {
            r.throughKey = true;
            break;
        }
    }
    if (!settled) return false;
    ps.comp.assign(d, e);
    ps.takeValue(e);
    r.found = i == key.size();
    r.matched = i;
    r.pos = ps;
    return true;
}

// After a few searches in a row that could not start at the channel's block
// (keys far apart), only every sixteenth tries it, until one succeeds again.
StoreEngine::Found StoreEngine::SearchNear(Channel& c, const Components& key) {
    if (partials_) CompletePartials();  // LeafSearch asks the cache itself
    Found r;
    std::uint32_t b = c.curBlock;
    if (b && (c.misses < 3 || (++c.skipped & 15) == 0)) {
        LeafStart start;
        const bool near = startAfterCurrent && StartAfterCurrent(c, key, start);
        if (LeafSearch(b, key, r, near ? &start : nullptr)) {
            c.misses = 0;
            return r;
        }
        if (c.misses < 255) ++c.misses;
    }
    std::uint32_t last = file_->lastLeaf;
    if (last && last != b && c.misses < 3 && LeafSearch(last, key, r)) return r;
    r = Search(key, 0);
    file_->lastLeaf = r.pos.block;
    return r;
}

// A scan from the start of the leaf of c's current entry E (full key
// e0..e(m-1)) reaches E with every comparison made so far below the key or
// equal to a level of E's path, and is settled there (E is an own entry).
// With j the components key and E share: a key with key[j] > e[j] is searched
// at key[j] after E, past the m-1-j levels open at E below level j (and E's
// own, when E is a level); a key inside the level E is searched at key[m]
// from E's first entry. Any other key (E itself, before E, or through E as a
// plain key) scans from the block start.
bool StoreEngine::StartAfterCurrent(const Channel& c, const Components& key,
                                    LeafStart& s) const {
    if (!c.keyKnown || (c.cur != EntryKind::Key && c.cur != EntryKind::Level)) return false;
    const Components& e = c.curKey;
    const std::size_t m = e.size(), n = key.size();
    if (m == 0) return false;
    const std::size_t j = e.shared(key);
    const bool level = c.cur == EntryKind::Level;
    if (j == m) {
        if (j == n || !level) return false;
        s.i = m;
        s.depth = 0;
    } else {
        if (j == n || CompareComponents(e[j], key[j]) > 0) return false;
        s.i = j;
        s.depth = static_cast<int>(m - 1 - j) + (level ? 1 : 0);
    }
    s.entry = c.curPos;
    s.after = c.nextPos;
    s.opener = level;
    s.comp = e.back();
    return true;
}

// The commonest put appends: its key follows c's current entry E, a plain
// key with the full key e0..e(m-1), and shares j components with it, and E
// is followed in its leaf by nothing but the closers of the m-1-j levels
// open at E below level j and then the closer of level j. A scan from the
// block start stops at that last closer (StartAfterCurrent and LeafSearch
// pass E, the levels to pass over and meet the closer): the key is not
// found, j components are, and it goes right before that closer. r is that
// result, taken without a scan; false for any other put.
bool StoreEngine::AppendAfterCurrent(Channel& c, const Components& key, Found& r) {
    if (!c.keyKnown || c.cur != EntryKind::Key) return false;
    const Components& e = c.curKey;
    const std::size_t m = e.size(), n = key.size();
    const std::size_t j = e.shared(key);
    if (j >= m || j >= n || m - j > c.closersAfter || CompareComponents(e[j], key[j]) > 0)
        return false;
    const std::uint32_t b = c.curBlock;
    if (b < 2 || b > file_->blocks) return false;
    if (partials_) CompletePartials();
    const BlockCache::Buffer* h = cache_.head();
    const std::uint8_t* d;
    if (h->file == file_ && h->block == b) {
        d = h->data.data();
    } else {
        BlockCache::Buffer* buf = cache_.GetBlock(*file_, b);
        if (!buf) return false;
        d = buf->data.data();
    }
    const int used = Word(d, HUsed), fo = Word(d, HFirstOwn);
    if (Word(d, HLevel) != 0 || used > Area || fo < 1 || fo > used + 1) return false;
    // The closers first (what usually decides), then E as the channel has
    // it: an own entry of the leaf, a plain key with the key's last
    // component, ending where they begin (Decode's checks, read in place).
    const int pos = c.curPos, after = c.nextPos;
    if (pos < fo || after <= pos) return false;
    const int closer = after + static_cast<int>(m - 1 - j);
    if (closer > used) return false;
    for (int p = after; p <= closer; ++p)
        if (*At(d, p) != Closer) return false;
    Entry x;
    if (!Decode(d, pos, used, x) || x.kind != KeyEntry || x.after != after) return false;
    const std::string_view last = e.back();
    if (x.shortForm) {
        if (last.size() != 1 || static_cast<unsigned char>(last[0]) != x.shortByte) return false;
    } else if (last != std::string_view(reinterpret_cast<const char*>(At(d, x.compPos)),
                                        static_cast<std::size_t>(x.compLen))) {
        return false;
    }
    ++appendsAfterCurrent;
    c.misses = 0;
    // What LeafSearch leaves at a closer (the component bytes are not read).
    r.found = r.throughKey = false;
    r.matched = j;
    Pos& ps = r.pos;
    ps.block = b;
    ps.height = 0;
    ps.cur = closer;
    ps.after = closer + 1;
    ps.kind = CloserEntry;
    ps.comp.len = 0;
    ps.valuePos = ps.valueLen = 0;
    ps.prevChild = ps.child = 0;
    return true;
}

// The entries before p read on their tags (with Decode's checks): only the
// openers and closers count.
Components StoreEngine::PathAt(std::uint32_t b, int p) {
    const std::uint8_t* d = R(b);
    const int used = Word(d, HUsed);
    Components path;
    for (int q = 1; q < p;) {
        const int after = EntryEnd(d, q, used);
        if (after == 0) Damaged();
        const std::uint8_t tag = *At(d, q);
        const int low = tag & 63;
        if ((tag >> 6) == 3) {
            if (low == 0) {
                if (path.empty()) Damaged();
                path.pop_back();
            } else if (!path.push_back({reinterpret_cast<const char*>(At(d, q + 1)),
                                        static_cast<std::size_t>(low)})) {
                Damaged();
            }
        }
        q = after;
        if (q > p) Damaged();
    }
    return path;
}

// The key a separator of block b carries: the key of b's first own entry; a
// level opener (c) gives path + (c) + an empty component, a closer the path
// of open levels + (0xFF 0xFF), or + 63 bytes 0xFF when the level it closes
// holds a key that sorts after (0xFF 0xFF) (CloserNeedsLongForm). `form`
// asks for one of the two closer forms instead of the one that is right.
Components StoreEngine::SeparatorKey(std::uint32_t b, CloserForm form) {
    int fo = Hdr(b, HFirstOwn);
    Components key = PathAt(b, fo);
    const std::uint8_t* d = R(b);
    Entry e;
    if (!Decode(d, fo, Word(d, HUsed), e)) Damaged();
    bool ok;
    if (e.kind == CloserEntry) {
        bool long_ = form == CloserForm::Long ||
                     (form == CloserForm::Right && CloserNeedsLongForm(b, key.size()));
        ok = key.push_back(long_ ? CloserSeparator() : ShortCloserSeparator);
    } else {
        ok = key.push_back(ComponentOf(d, e));
        if (e.kind == OpenerEntry) ok = ok && key.push_back(std::string_view());
    }
    if (!ok) Damaged();
    return key;
}

// Whether the level closed by the closer that begins block b (a level at
// `depth`) ends with a key above (0xFF 0xFF) or a level (0xFF 0xFF ..): a
// search for such a key would pass a two-byte separator and descend into b,
// behind the key. The level's last entry lies in b's Prev block (in its
// context header when the block holds none of the level's own entries).
bool StoreEngine::CloserNeedsLongForm(std::uint32_t b, std::size_t depth) {
    std::uint32_t a = PrevOf(b);
    if (!a) return false;
    const std::uint8_t* d = R(a);
    int used = Word(d, HUsed);
    std::size_t level = 0;
    bool high = false;
    for (int p = 1; p <= used;) {
        Entry e;
        if (!Decode(d, p, used, e)) Damaged();
        if (e.kind == CloserEntry) {
            if (level == 0) Damaged();
            --level;
        } else {
            if (level == depth) {
                high = !e.shortForm && e.compLen >= 2 && *At(d, e.compPos) == 0xFF &&
                       *At(d, e.compPos + 1) == 0xFF &&
                       (e.compLen > 2 || e.kind == OpenerEntry);
            }
            if (e.kind == OpenerEntry) ++level;
        }
        p = e.after;
    }
    return high;
}

// ---------------------------------------------------------------- inserting

void StoreEngine::Place(std::uint32_t b, int p, std::string_view bytes) {
    int s = static_cast<int>(bytes.size());
    int used = Word(Current(b), HUsed);
    if (p < 1 || p > used + 1 || used + s > Area) Damaged();
    // Only the bytes from p to the new end change, and the header.
    std::uint8_t* d = WRange(b, 9 + p, 10 + used + s);  // At(d, p) .. At(d, used + s) inclusive
    std::memmove(At(d, p + s), At(d, p), used + 1 - p);
    std::memcpy(At(d, p), bytes.data(), s);
    SetWord(d, HUsed, used + s);
    ShiftChannels(b, p, s);
}

StoreEngine::Spot StoreEngine::InsertBytes(std::uint32_t b, int p, std::string_view bytes) {
    int s = static_cast<int>(bytes.size());
    {
        const std::uint8_t* d = R(b);
        if (p == Word(d, HFirstOwn) && b != 1 && Word(d, HPrev)) {
            std::uint32_t prev = Word(d, HPrev);
            int end = Hdr(prev, HUsed) + 1;
            GapsToPrevEnd(b, prev, end);
            b = prev;
            p = end;
        } else if (Area - Word(d, HUsed) >= s) {
            // Room where it goes (the commonest case: no other block is read).
            Place(b, p, bytes);
            RenewCloserSeparator(b, p, bytes);
            return {b, p};
        }
    }
    if (Area - Hdr(b, HUsed) >= s) {
        Place(b, p, bytes);
        RenewCloserSeparator(b, p, bytes);
        return {b, p};
    }
    std::uint32_t nb = SplitBlock(b, p);
    int usedOld = Hdr(b, HUsed), usedNew = Hdr(nb, HUsed);
    bool oldFits = Area - usedOld >= s, newFits = Area - usedNew >= s;
    Spot at;
    std::uint32_t extra = 0;
    if (newFits && (usedOld > usedNew || !oldFits)) {
        at = {nb, Hdr(nb, HFirstOwn)};
    } else if (oldFits) {
        at = {b, usedOld + 1};
    } else {
        // Neither half has room: the entry gets a block of its own between them.
        const std::uint8_t* d = R(nb);
        std::string header(reinterpret_cast<const char*>(At(d, 1)), Word(d, HFirstOwn) - 1);
        extra = EmptyAfter(b, header);
        at = {extra, Hdr(extra, HFirstOwn)};
    }
    Place(at.block, at.pos, bytes);
    if (extra) PostSeparator(extra);
    PostSeparator(nb);
    RenewCloserSeparator(at.block, at.pos, bytes);
    return at;
}

// An entry (0xFF 0xFF ..) placed at the end of block b may sort after a
// two-byte closer separator of the next block, if that block begins with the
// closer: that separator is posted again, in the form now right.
void StoreEngine::RenewCloserSeparator(std::uint32_t b, int p, std::string_view bytes) {
    const auto tag = static_cast<std::uint8_t>(bytes[0]);
    // Tag and two component bytes: (tag & 63) >= 2 means the entry holds them.
    if ((tag >> 6) == 1 || (tag & 63) < 2 || static_cast<std::uint8_t>(bytes[1]) != 0xFF ||
        static_cast<std::uint8_t>(bytes[2]) != 0xFF)
        return;
    if (p + static_cast<int>(bytes.size()) <= Hdr(b, HUsed)) return;
    std::uint32_t nx = NextOf(b);
    if (!nx) return;
    const std::uint8_t* d = R(nx);
    Entry e;
    if (!Decode(d, Word(d, HFirstOwn), Word(d, HUsed), e)) Damaged();
    if (e.kind == CloserEntry) PostSeparator(nx);
}

std::uint32_t StoreEngine::EmptyAfter(std::uint32_t b, std::string_view header) {
    std::uint32_t nb = AllocateBlock();
    int level = Hdr(b, HLevel);
    std::uint32_t nx = NextOf(b);
    {
        std::uint8_t* d = W(nb);
        SetWord(d, HLevel, level);
        SetWord(d, HPrev, b);
        SetWord(d, HNext, nx);
        std::memcpy(At(d, 1), header.data(), header.size());
        SetWord(d, HFirstOwn, static_cast<int>(header.size()) + 1);
        SetWord(d, HUsed, static_cast<int>(header.size()));
    }
    if (nx) SetHdr(nx, HPrev, nb);
    SetHdr(b, HNext, nb);
    return nb;
}

std::uint32_t StoreEngine::SplitBlock(std::uint32_t& b, int p) {
    if (b == 1) b = GrowRoot();
    if (p <= Hdr(b, HFirstOwn)) Damaged();  // the old block would keep no entry of its own
    // The new block's context header (the openers of the levels open at p)
    // and the entries that move, built in place.
    char headerBytes[Area];
    std::size_t headerLen = 0;
    {
        Components path = PathAt(b, p);
        for (std::size_t i = 0; i < path.size(); ++i) {
            const std::string_view c = path[i];
            if (headerLen + 1 + c.size() > sizeof headerBytes) Damaged();
            headerBytes[headerLen++] = static_cast<char>(0xC0 | c.size());
            std::memcpy(headerBytes + headerLen, c.data(), c.size());
            headerLen += c.size();
        }
    }
    const std::string_view header(headerBytes, headerLen);
    char movedBytes[Area];
    std::size_t movedLen;
    {
        const std::uint8_t* d = R(b);
        int used = Word(d, HUsed);
        if (p > used + 1) Damaged();
        movedLen = static_cast<std::size_t>(used + 1 - p);
        std::memcpy(movedBytes, At(d, p), movedLen);
    }
    const std::string_view moved(movedBytes, movedLen);
    if (header.size() + moved.size() > static_cast<std::size_t>(Area)) Damaged();
    std::uint32_t nb = EmptyAfter(b, header);
    int fo = static_cast<int>(header.size()) + 1;
    {
        std::uint8_t* d = W(nb);
        std::memcpy(At(d, fo), moved.data(), moved.size());
        SetWord(d, HUsed, fo - 1 + static_cast<int>(moved.size()));
    }
    {
        std::uint8_t* d = W(b);
        std::memset(At(d, p), 0, moved.size());
        SetWord(d, HUsed, p - 1);
    }
    MoveChannels(b, p, nb, fo, true);
    return nb;
}

std::uint32_t StoreEngine::GrowRoot() {
    std::uint32_t g = AllocateBlock();
    std::array<std::uint8_t, BlockSize> image;
    std::memcpy(image.data(), R(1), BlockSize);
    SetWord(image.data(), HPrev, 0);
    SetWord(image.data(), HNext, 0);
    std::memcpy(W(g), image.data(), BlockSize);
    MoveChannels(1, 2, g, 2, false);
    std::uint8_t* d = W(1);
    int level = Word(d, HLevel);
    std::memset(d + 10, 0, Area);
    SetWord(d, HLevel, level + 1);
    SetWord(d, HFirstOwn, 1);
    SetWord(d, HUsed, 5);
    const std::uint8_t entries[5] = {0x00, 0x02, static_cast<std::uint8_t>(g & 0xFF),
                                     static_cast<std::uint8_t>(g >> 8), Closer};
    std::memcpy(At(d, 1), entries, 5);
    return g;
}

// A closer separator ends in the same component as a level of the level it
// closes can have ((0xFF 0xFF), 63 bytes 0xFF). The index then holds that
// level's opener first, with the separators inside it, and the closer's
// separator after its closer: the search for it goes on past that level.
StoreEngine::Found StoreEngine::SearchSeparator(const Components& key, int h) {
    Found f = Search(key, h);
    const bool closer = key.back() == CloserSeparator() || key.back() == ShortCloserSeparator;
    if (!closer || !f.found || f.pos.kind != OpenerEntry) return f;
    Pos ps = f.pos;
    SkipLevel(ps);
    ReadEntry(ps);
    f.pos = ps;
    f.found = ps.kind == KeyEntry && ps.comp.view() == key.back();
    f.matched = key.size() - (f.found ? 0 : 1);
    return f;
}

void StoreEngine::PostSeparator(std::uint32_t b) {
    Components key = SeparatorKey(b);
    int h = Hdr(b, HLevel) + 1;
    Found f = SearchSeparator(key, h);
    const bool closer = key.back() == CloserSeparator() || key.back() == ShortCloserSeparator;
    if (closer && !(f.found && f.pos.kind == KeyEntry && f.pos.child == b)) {
        // A separator of b in the other closer form is replaced.
        const bool isLong = key.back() == CloserSeparator();
        if (HasSeparatorFor(SeparatorKey(b, isLong ? CloserForm::Short : CloserForm::Long), h, b)) {
            RemoveSeparator(b);
            f = SearchSeparator(key, h);
        }
    }
    Spot at{f.pos.block, f.pos.cur};
    std::size_t m = f.matched;
    if (f.throughKey) {
        // Through a closer separator of the same component (see
        // SearchSeparator): b lies inside that level, before the closer.
        const std::string_view through = f.pos.comp.view();
        if (through != CloserSeparator() && through != ShortCloserSeparator) Contradiction();
        m = f.matched - 1;
    }
    if (f.found) {
        if (f.pos.kind != KeyEntry) Contradiction();
        if (f.pos.child == b) return;
        // Equal keys of neighbouring blocks ((0xFF 0xFF) of a key and of the
        // closer after it): b's separator may be one of the later ones.
        if (HasSeparatorFor(key, h, b)) return;
        // An equal key of a neighbouring block: keep the order of the chain.
        if (NextOf(b) != f.pos.child) at.pos = f.pos.after;
        m = key.size() - 1;
    }
    std::string run;
    for (std::size_t i = m; i + 1 < key.size(); ++i) run += EncodeOpener(key[i]);
    std::string child{static_cast<char>(b & 0xFF), static_cast<char>(b >> 8)};
    run += EncodeKeyEntry(key.back(), child);
    run.append(key.size() - 1 - m, static_cast<char>(Closer));
    InsertBytes(at.block, at.pos, run);
}

// Whether the separator `key` at height h names block b: the search stops at
// the first separator of that key; equal keys of neighbouring blocks follow it.
bool StoreEngine::HasSeparatorFor(const Components& key, int h, std::uint32_t b) {
    Found f = SearchSeparator(key, h);
    if (!f.found) return false;
    Pos ps = f.pos;
    const Comp last = ps.comp;
    for (int i = 0; i < 8; ++i) {
        if (ps.kind != KeyEntry || ps.comp.view() != last.view()) return false;
        if (ps.child == b) return true;
        if (ps.after > Hdr(ps.block, HUsed) && !NextOf(ps.block)) return false;
        ReadEntry(ps);
    }
    return false;
}

// A change that wrote a block beginning with a closer checks, once per block
// and session, that its separator has the form now right: files of earlier
// builds carry the 63-byte form everywhere, and it is tidied as they are used.
void StoreEngine::TidyCloserSeparators() {
    // PostSeparator may save more blocks: undoBlocks_ grows while it is walked.
    for (std::size_t i = 0; i < undoBlocks_.size(); ++i) {
        const std::uint32_t n = undoBlocks_[i].block;
        if (n < 3) continue;
        // The block was written in this change, so its buffer usually still
        // holds it: looked at in place, without moving it in the cache's order.
        const BlockCache::Buffer* b = undoBlocks_[i].buffer;
        const std::uint8_t* d =
            b->file == file_ && b->block == n ? b->data.data() : Raw(n);
        const int used = Word(d, HUsed), fo = Word(d, HFirstOwn);
        if (fo < 1 || fo > used || used > Area || Word(d, HPrev) == 0) continue;  // free or first
        if (*At(d, fo) != Closer || file_->closersTidied.count(n)) continue;
        file_->closersTidied.insert(n);
        PostSeparator(n);
    }
}

// ----------------------------------------------------------------- deleting

// Searches from the two-byte closer form, which sorts at or before either
// form of b's separator, so both are found by stepping forward.
void StoreEngine::RemoveSeparator(std::uint32_t b) {
    Components key = SeparatorKey(b, CloserForm::Short);
    int h = Hdr(b, HLevel) + 1;
    Found f = Search(key, h);
    Pos ps = f.pos;
    while (!(ps.kind == KeyEntry && ps.valueLen == 2 && ps.child == b)) {
        if (ps.after > Hdr(ps.block, HUsed) && !NextOf(ps.block)) Contradiction();
        ReadEntry(ps);
    }
    std::uint32_t blk = ps.block;
    int q = ps.cur;
    if (!DeleteRange(blk, ps.cur, ps.after, true)) TidyIndexLevel(blk, q);
}

// Removes index levels left without separators (an opener directly followed
// by its closer inside one block's own entries).
void StoreEngine::TidyIndexLevel(std::uint32_t b, int q) {
    for (;;) {
        const std::uint8_t* d = R(b);
        int used = Word(d, HUsed), fo = Word(d, HFirstOwn);
        if (q <= fo || q > used) return;
        Entry at, before;
        if (!Decode(d, q, used, at) || at.kind != CloserEntry) return;
        bool seen = false;
        for (int p = fo; p < q;) {
            if (!Decode(d, p, used, before)) Damaged();
            p = before.after;
            seen = p == q;
        }
        if (!seen || before.kind != OpenerEntry) return;
        int start = before.pos;
        if (DeleteRange(b, start, q + 1, true)) return;
        q = start;
    }
}

bool StoreEngine::DeleteRange(std::uint32_t b, int a, int e, bool parentUpdate) {
    int fo = Hdr(b, HFirstOwn), used = Hdr(b, HUsed);
    if (a < 1 || e > used + 1 || a >= e) Damaged();
    bool first = a <= fo;
    if (first && parentUpdate) {
        if (!PrevOf(b)) Contradiction();
        RemoveSeparator(b);
    }
    {
        std::uint8_t* d = W(b);
        int s = e - a;
        std::memmove(At(d, a), At(d, e), used + 1 - e);
        std::memset(At(d, used + 1 - s), 0, s);
        SetWord(d, HUsed, used - s);
        int nfo = e <= fo ? fo - s : (a < fo ? a : fo);
        SetWord(d, HFirstOwn, nfo);
    }
    ShrinkChannels(b, a, e);
    if (Hdr(b, HFirstOwn) > Hdr(b, HUsed)) {
        ChannelsToNext(b);
        FreeBlock(b);
        return true;
    }
    if (first && parentUpdate) PostSeparator(b);
    return false;
}

void StoreEngine::DeleteKeyAt(const Pos& leaf) {
    DeleteRange(leaf.block, leaf.cur, leaf.after, true);
}

void StoreEngine::DeleteLevel(const Components& key) {
    Found f = Search(key, -1);
    // A closer separator of the level around it can carry the level's own
    // key (0xFF 0xFF, or 63 bytes 0xFF) in an index block: that is not the
    // level, which lies further down, in the child before it.
    while (f.found && f.pos.kind == KeyEntry && f.pos.height > 0) {
        std::uint16_t c = ChildBefore(f.pos, f.pos.prevChild);
        if (c < 2 || c > file_->blocks) Damaged();
        f = SearchFrom(StartAt(c, 1), key, -1);
    }
    if (!f.found || f.pos.kind != OpenerEntry) Contradiction();
    int top = f.pos.height;
    Pos open = f.pos;
    Pos close = open;
    SkipLevel(close);
    // Where the level lies one height down: the children in force at its
    // opener and at its closer.
    std::uint16_t cs = 0, ce = 0;
    if (top > 0) {
        cs = ChildBefore(open, open.prevChild);
        ce = ChildBefore(close, close.prevChild);
    }
    relocate_.clear();
    auto markChannels = [&](std::uint32_t s, std::uint32_t e) {
        for (int i = 0; i < ChannelSlots; ++i) {
            Channel& c = channels_[i];
            if (c.file.get() != file_ || c.kind == 0 || c.dead) continue;
            if (c.path.startsWith(key)) {
                Keep(c);
                c.dead = true;
                continue;
            }
            if (c.curBlock == s || c.curBlock == e) continue;
            if (PathAt(c.curBlock, c.curPos).startsWith(key)) relocate_.push_back(i);
        }
    };
    if (open.block != close.block) Contradiction();
    if (top == 0) markChannels(open.block, open.block);
    DeleteRange(open.block, open.cur, close.after, true);
    for (int h = top - 1; h >= 0; --h) {
        Found fs = SearchFrom(StartAt(cs, 1), key, h);
        if (!fs.found || fs.pos.kind != OpenerEntry) Contradiction();
        std::uint32_t s = fs.pos.block;
        int a = fs.pos.cur;
        if (a < Hdr(s, HFirstOwn)) Contradiction();
        Found fe = SearchFrom(StartAt(ce, 1), key, h);
        if (!fe.found || fe.pos.kind != OpenerEntry) Contradiction();
        Pos cl = fe.pos;
        SkipLevel(cl);
        std::uint32_t e = cl.block;
        if (e != ce) Contradiction();
        int cut = a;
        if (e != s) {
            if (fe.pos.block != e || fe.pos.cur >= Hdr(e, HFirstOwn)) Contradiction();
            cut = fe.pos.cur;
        }
        std::uint16_t ncs = 0, nce = 0;
        if (h > 0) {
            ncs = ChildBefore(fs.pos, fs.pos.prevChild);
            nce = ChildBefore(cl, cl.prevChild);
        } else {
            markChannels(s, e);
        }
        int foS = Hdr(s, HFirstOwn);
        if (s == e) {
            bool freed = DeleteRange(s, a, cl.after, false);
            if (!freed && a <= foS) PostSeparator(s);
        } else {
            FreeRun(s, e);
            DeleteRange(s, a, Hdr(s, HUsed) + 1, false);
            if (!DeleteRange(e, cut, cl.after, false)) PostSeparator(e);
        }
        cs = ncs;
        ce = nce;
    }
    if (!relocate_.empty()) {
        Found g = Search(key, 0);
        for (int i : relocate_) SetCurrent(channels_[i], g.pos, false);
        relocate_.clear();
    }
}

// ------------------------------------------------------ allocating, freeing

void StoreEngine::FreeBlock(std::uint32_t b) {
    file_->lastLeaf = 0;
    std::uint32_t p = PrevOf(b), n = NextOf(b);
    if (p) SetHdr(p, HNext, n);
    if (n) SetHdr(n, HPrev, p);
    std::uint16_t head = Word(Raw(1), HPrev);
    std::uint8_t* d = W(b);
    std::memset(d, 0, BlockSize);
    SetWord(d, HPrev, head);
    SetHdr(1, HPrev, b);
}

// Frees the blocks strictly between s and e in one step. Their Prev words
// already chain them, so only the first of them is rewritten (its Prev word
// still names s and now takes the old free-list head).
void StoreEngine::FreeRun(std::uint32_t s, std::uint32_t e) {
    std::uint32_t first = NextOf(s), last = PrevOf(e);
    if (first == e) return;
    file_->lastLeaf = 0;
    if (!first || !last) Damaged();
    SetHdr(s, HNext, e);
    SetHdr(e, HPrev, s);
    std::uint16_t head = Word(Raw(1), HPrev);
    {
        // The first block of the run is rewritten anyway: it loses its
        // header, so that it no longer looks like a block in use.
        std::uint8_t* d = W(first);
        std::memset(d, 0, 10);
        fmt::SetWord(d, HPrev, head);
    }
    SetHdr(1, HPrev, last);
}

// Whether block n, taken from the free list, is a block in use: its header is
// that of a block with entries and it is linked both ways with its
// neighbours of the same height. A free block fails at least one test
// whichever way it was freed: this program clears the header of every block
// it frees, an emptied block has no own entries, and of a run freed in one
// step (headers untouched) the later blocks are taken first, so the Next of
// each no longer names it back.
bool StoreEngine::LooksInUse(std::uint32_t n) {
    const std::uint8_t* d = Raw(n);
    const int used = Word(d, HUsed), fo = Word(d, HFirstOwn), level = Word(d, HLevel);
    if (fo < 1 || fo > used || used > Area) return false;
    const std::uint32_t prev = Word(d, HPrev), next = Word(d, HNext);
    auto linked = [&](std::uint32_t m, int off) {
        if (m < 2 || m > file_->blocks) return false;
        const std::uint8_t* o = Raw(m);
        return Word(o, off) == n && Word(o, HLevel) == level;
    };
    if (prev && !linked(prev, HNext)) return false;
    if (next && !linked(next, HPrev)) return false;
    return true;
}

std::uint32_t StoreEngine::AllocateBlock() {
    std::uint32_t head = Word(Raw(1), HPrev);
    if (head) {
        // A free list left looping or leading into used blocks (a stop in the
        // middle of a write-back) must never hand out a block in use.
        if (head < 3 || head > file_->blocks || LooksInUse(head)) Damaged();
        Step();
        std::uint16_t rest = Word(Raw(head), HPrev);
        if (rest == head) Damaged();
        SetHdr(1, HPrev, rest);
        std::memset(W(head), 0, BlockSize);
        return head;
    }
    if (file_->blocks >= MaxBlocks) throw OutOfBlocks{};
    std::uint32_t n = file_->blocks + 1;
    if (!cache_.NewBlock(*file_, n)) throw OutOfBlocks{};
    file_->blocks = n;
    if (txn_) grownInTxn_.push_back(n);
    SetHdr(1, HNext, n);
    return n;
}

// -------------------------------------------------------------- compression

void StoreEngine::MergeStep(std::uint32_t a, std::uint32_t b) {
    RemoveSeparator(b);
    std::string own;
    int foB;
    {
        const std::uint8_t* d = R(b);
        foB = Word(d, HFirstOwn);
        own.assign(reinterpret_cast<const char*>(At(d, foB)), Word(d, HUsed) + 1 - foB);
    }
    int usedA = Hdr(a, HUsed);
    if (usedA + static_cast<int>(own.size()) > Area) Damaged();
    {
        std::uint8_t* d = W(a);
        std::memcpy(At(d, usedA + 1), own.data(), own.size());
        SetWord(d, HUsed, usedA + static_cast<int>(own.size()));
    }
    MoveChannels(b, foB, a, usedA + 1, false);
    FreeBlock(b);
}

int StoreEngine::Compress() {
    int freed = 0;
    std::uint32_t a = 2;
    std::uint64_t walked = 0;
    StoreFile* f = file_;
    for (;;) {
        StartOp(f);
        if (++walked > 2ull * f->blocks + 4) Damaged();
        std::uint32_t b = NextOf(a);
        if (!b) break;
        int own = Hdr(b, HUsed) - Hdr(b, HFirstOwn) + 1;
        if (own > Area - Hdr(a, HUsed)) {
            a = b;
            continue;
        }
        Begin();
        bool merged = false;
        {
            struct Guard {
                StoreEngine& e;
                ~Guard() { e.Rollback(); }
            } guard{*this};
            try {
                MergeStep(a, b);
                Commit();
                merged = true;
            } catch (const OutOfBlocks&) {
            }
        }
        if (!merged) break;
        ++freed;
    }
    return freed;
}

}  // namespace vellumar
