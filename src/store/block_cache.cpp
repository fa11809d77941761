#include "store/block_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vellumar {

namespace {
// Buffers made on their own before the rest go into one span.
constexpr int OwnBuffers = 2048;
}  // namespace

BlockCache::BlockCache(int count) : capacity_(std::max(count, 11)) {
    arenaFirst_ = static_cast<std::uint32_t>(std::min(capacity_, OwnBuffers));
    if (capacity_ > OwnBuffers)
        arena_ = std::make_unique<ReservedMemory>(
            static_cast<std::size_t>(capacity_ - OwnBuffers) * sizeof(Buffer));
    // The rest of the buffers are made as they are first needed (TakeTail):
    // a program that reads a few blocks does not pay for a large cache.
    buffers_.reserve(capacity_);
    for (int i = 0; i < 11; ++i) PushTail(NewBuffer());
}

BlockCache::~BlockCache() {
    for (std::size_t i = arenaFirst_; i < buffers_.size() && i < static_cast<std::size_t>(capacity_); ++i)
        buffers_[i]->~Buffer();
}

BlockCache::Buffer* BlockCache::NewBuffer() {
    const std::size_t i = buffers_.size();
    Buffer* b;
    if (i >= arenaFirst_ && i < static_cast<std::size_t>(capacity_)) {
        b = new (static_cast<Buffer*>(arena_->data()) + (i - arenaFirst_)) Buffer();
    } else {
        own_.push_back(std::make_unique<Buffer>());
        b = own_.back().get();
    }
    b->index = static_cast<std::uint32_t>(buffers_.size());
    buffers_.push_back(b);
    return b;
}

BlockCache::Buffer* BlockCache::MakeBuffer() {
    Buffer* b = NewBuffer();
    PushTail(b);
    return b;
}

void BlockCache::Reset() {
    // The files' indexes are left as they are: Find checks the buffer.
    for (auto& b : buffers_) {
        b->changed();
        b->file = nullptr;
        b->dirty = false;
    }
}

void BlockCache::IndexAdd(Buffer* b) {
    std::vector<std::uint32_t>& cached = b->file->cached;
    if (cached.size() <= b->block)
        cached.resize(std::max<std::size_t>({b->block + std::size_t{1}, cached.size() * 3 / 2, 64}));
    cached[b->block] = b->index + 1;
}

void BlockCache::IndexRemove(Buffer* b) {
    std::vector<std::uint32_t>& cached = b->file->cached;
    if (b->block < cached.size() && cached[b->block] == b->index + 1) cached[b->block] = 0;
}

void BlockCache::Unlink(Buffer* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        head_ = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        tail_ = b->prev;
    b->prev = b->next = nullptr;
}

void BlockCache::PushHead(Buffer* b) {
    b->prev = nullptr;
    b->next = head_;
    if (head_) head_->prev = b;
    head_ = b;
    if (!tail_) tail_ = b;
}

void BlockCache::PushTail(Buffer* b) {
    b->next = nullptr;
    b->prev = tail_;
    if (tail_) tail_->next = b;
    tail_ = b;
    if (!head_) head_ = b;
}

void BlockCache::Detach(Buffer* b) {
    if (b->file) IndexRemove(b);
    b->changed();
    b->file = nullptr;
    b->dirty = false;
}

BlockCache::Buffer* BlockCache::TakeTail(bool mayWrite) {
    // A buffer not yet made is an unattached one at the tail: it serves first.
    if (tail_->file && static_cast<int>(buffers_.size()) < capacity_) return MakeBuffer();
    // Each buffer is looked at once at most: a pinned one goes to the head.
    for (std::size_t tries = buffers_.size(); tries > 0; --tries) {
        Buffer* b = tail_;
        const bool pinned = b->file && b->dirty &&
                            (!mayWrite || b->file->readOnly || b->file->faultRefused ||
                             !WriteWithNeighbours(b));
        if (!pinned) {
            Detach(b);
            return b;
        }
        Unlink(b);
        PushHead(b);
    }
    return MakeBuffer();
}

BlockCache::Buffer* BlockCache::Find(const StoreFile& file, std::uint32_t n) const {
    Buffer* b = Indexed(file, n);
    return b && b->file == &file && b->block == n ? b : nullptr;
}

// The file is read in aligned runs of ReadAheadBlocks blocks, so that one
// read serves every block of a run however the blocks are asked for. Only
// buffers not yet made take the blocks read ahead, and they go to the tail:
// the blocks already cached stay as long as they would have (and a cached
// block, perhaps changed, is never read over), and a block read ahead that
// is not asked for is the first to go.
int BlockCache::ReadAhead(StoreFile& file, std::uint32_t n, Buffer& b) {
    int room = capacity_ - static_cast<int>(buffers_.size());
    if (room <= 0 || n > file.blocks) return 0;
    const std::uint32_t first = n - (n - 1) % ReadAheadBlocks;
    const std::uint32_t last = std::min<std::uint32_t>(first + ReadAheadBlocks - 1, file.blocks);
    if (last == first) return 0;
    if (ahead_.empty()) ahead_.resize(static_cast<std::size_t>(ReadAheadBlocks) * BlockSize);
    const int got = std::min(
        file.file->readAhead(first, static_cast<int>(last - first + 1), ahead_.data()),
        static_cast<int>(last - first + 1));
    if (got <= static_cast<int>(n - first)) return 0;
    for (int i = 0; i < got; ++i) {
        const std::uint32_t block = first + static_cast<std::uint32_t>(i);
        const std::uint8_t* bytes = ahead_.data() + static_cast<std::size_t>(i) * BlockSize;
        if (block == n) {
            std::memcpy(b.data.data(), bytes, BlockSize);
            continue;
        }
        if (room == 0 || Find(file, block)) continue;
        --room;
        Buffer* a = NewBuffer();
        std::memcpy(a->data.data(), bytes, BlockSize);
        a->file = &file;
        a->block = block;
        IndexAdd(a);
        PushTail(a);
    }
    return got;
}

// A full cache reads ahead only where misses run on through a file (a walk
// in block order): a random miss meets file.nextMiss only by chance, and two
// in a row hardly ever, so lookups read one block at a time. The read stops
// short of the blocks it could not take; a block already cached inside it is read but not taken
// (its buffer, perhaps changed, keeps its bytes). The victims are clean
// buffers nearest the tail, as the next misses would take them; a dirty one
// ends the run rather than being written before its time. The blocks taken
// go just behind n, in block order, not to the tail: the next misses of a
// full cache take the tail, and a walk that meets a miss elsewhere (another
// file, a higher level) before reaching them would lose them unread. Behind
// the head they outlast every miss until the cache has turned over, while
// the walk reaches them within ReadAheadBlocks blocks; those never asked for
// age like any block.
int BlockCache::ReadAheadFull(StoreFile& file, std::uint32_t n, Buffer& b) {
    if (n > file.blocks) return 0;
    const std::uint32_t end = std::min<std::uint32_t>(
        n - (n - 1) % ReadAheadBlocks + (ReadAheadBlocks - 1), file.blocks);
    std::array<Buffer*, ReadAheadBlocks> victims;
    std::array<std::uint32_t, ReadAheadBlocks> blocks;
    int taken = 0;
    Buffer* v = tail_;
    for (std::uint32_t k = n + 1; k <= end; ++k) {
        if (Find(file, k)) continue;
        while (v == &b) v = v->prev;
        if (!v || v->dirty) break;
        victims[taken] = v;
        blocks[taken++] = k;
        v = v->prev;
    }
    if (taken == 0) return 0;
    const int want = static_cast<int>(blocks[taken - 1] - n + 1);
    if (ahead_.empty()) ahead_.resize(static_cast<std::size_t>(ReadAheadBlocks) * BlockSize);
    const int got = std::min(file.file->readAhead(n, want, ahead_.data()), want);
    if (got <= 0) return 0;
    std::memcpy(b.data.data(), ahead_.data(), BlockSize);
    for (int i = taken - 1; i >= 0; --i) {
        const std::uint32_t k = blocks[i];
        if (k >= n + static_cast<std::uint32_t>(got)) continue;
        Buffer* a = victims[i];
        Detach(a);
        std::memcpy(a->data.data(), ahead_.data() + static_cast<std::size_t>(k - n) * BlockSize,
                    BlockSize);
        a->file = &file;
        a->block = k;
        IndexAdd(a);
        Unlink(a);
        PushHead(a);  // n goes in front of them all
    }
    return got;
}

BlockCache::Buffer* BlockCache::GetSlow(StoreFile& file, std::uint32_t n) {
    Buffer* hit = nullptr;
    if (Buffer* b = Indexed(file, n)) {
        // Mostly the buffer asked for, and the caller searches the block
        // next: its lines are asked for all at once (before it is checked)
        // rather than met one after another.
        const auto* line = reinterpret_cast<const char*>(b);
        for (std::size_t at = 64; at < sizeof(Buffer); at += 64) __builtin_prefetch(line + at);
        if (b->file == &file && b->block == n) hit = b;
    }
    if (hit) {
        Unlink(hit);
        PushHead(hit);
        return hit;
    }
    Buffer* b = TakeTail();
    b->changed();
    ++reads_;
    int got = 0;  // blocks read from n on by reading ahead in a full cache
    const bool continues = file.nextMiss != 0 && n - file.nextMiss < RunGap;
    if (continues && file.onRun && file.file && capacity_ >= FullAheadMin &&
        static_cast<int>(buffers_.size()) >= capacity_)
        got = ReadAheadFull(file, n, *b);
    if (!file.file || (got == 0 && ReadAhead(file, n, *b) == 0 &&
                       file.file->readBlock(n, b->data.data()) != FileStatus::Ok)) {
        b->data.fill(0);
        return nullptr;  // stays unattached at the tail
    }
    file.nextMiss = n + static_cast<std::uint32_t>(std::max(got, 1));
    file.onRun = continues;
    b->file = &file;
    b->block = n;
    b->dirty = false;
    IndexAdd(b);
    Unlink(b);
    PushHead(b);
    return b;
}

BlockCache::Buffer* BlockCache::NewBlock(StoreFile& file, std::uint32_t n) {
    if (Buffer* old = Find(file, n)) Detach(old);
    Buffer* b = TakeTail();
    b->changed();
    b->data.fill(0);
    if (file.readOnly) {
        // Never written: the block lives in the cache until the file closes.
        b->dirty = true;
    } else {
        ++writes_;
        if (!file.file || !Protect(file, n) ||
            file.file->writeBlock(n, b->data.data()) != FileStatus::Ok)
            return nullptr;
        file.grown = true;
    }
    b->file = &file;
    b->block = n;
    IndexAdd(b);
    Unlink(b);
    PushHead(b);
    return b;
}

void BlockCache::Install(StoreFile& file, std::uint32_t n, const std::uint8_t* image) {
    Buffer* b = Find(file, n);
    if (!b) {
        // Never a write here: putting images back after a failed change must
        // not meet a device error of its own.
        b = TakeTail(false);
        b->file = &file;
        b->block = n;
        IndexAdd(b);
    }
    b->changed();
    std::memcpy(b->data.data(), image, BlockSize);
    b->dirty = true;
    Unlink(b);
    PushHead(b);
}

bool BlockCache::WriteBuffer(Buffer* b) {
    StoreFile* f = b->file;
    if (!f) return true;
    if (f->readOnly || !f->file) return false;
    ++writes_;
    // A new block past the committed end gets its contents only once the
    // batch's header (with the committed length) is safe in the journal, so
    // that a stop leaves no written tail the journal does not cut off.
    const std::uint32_t guard = f->journal && b->block > f->journal->committedBlocks() &&
                                        !f->journal->batchOpen()
                                    ? 1
                                    : b->block;
    if (!Protect(*f, guard) || f->file->writeBlock(b->block, b->data.data()) != FileStatus::Ok) {
        f->writeFault = true;
        faultSeen = true;
        return false;
    }
    f->grown = true;
    b->dirty = false;
    return true;
}

bool BlockCache::Protect(StoreFile& file, std::uint32_t n) {
    Journal* j = file.journal.get();
    if (!j || !j->NeedsImage(n)) return true;
    // One sync for every image the file's dirty blocks still need.
    std::vector<std::uint32_t> blocks{n};
    for (Buffer* b = head_; b; b = b->next)
        if (b->file == &file && b->dirty && j->NeedsImage(b->block)) blocks.push_back(b->block);
    return j->Protect(*file.file, std::move(blocks));
}

bool BlockCache::WriteRun(Buffer* const* run, int count) {
    StoreFile* f = run[0]->file;
    if (count == 1 || f->readOnly || !f->file) return count == 1 ? WriteBuffer(run[0]) : false;
    // Every image the run needs is journaled before any of it is written
    // (the guard of a new block past the committed end as in WriteBuffer).
    int safe = 0;
    for (; safe < count; ++safe) {
        const std::uint32_t n = run[safe]->block;
        const std::uint32_t guard =
            f->journal && n > f->journal->committedBlocks() && !f->journal->batchOpen() ? 1 : n;
        if (!Protect(*f, guard)) break;
    }
    runData_.clear();
    for (int i = 0; i < safe; ++i) runData_.push_back(run[i]->data.data());
    FileStatus status = FileStatus::Ok;
    const int written = safe ? f->file->writeBlocks(run[0]->block, runData_.data(), safe, status) : 0;
    writes_ += static_cast<std::uint64_t>(written);
    for (int i = 0; i < written; ++i) run[i]->dirty = false;
    if (written > 0) f->grown = true;
    if (written == count) return true;
    // The block that failed has been tried; the ones after it are tried on their own.
    f->writeFault = true;
    faultSeen = true;
    ++writes_;
    for (int i = written + 1; i < count; ++i) WriteBuffer(run[i]);
    return false;
}

bool BlockCache::WriteSorted(std::vector<Buffer*>& dirty) {
    std::sort(dirty.begin(), dirty.end(), [](const Buffer* a, const Buffer* b) {
        return a->file->id != b->file->id ? a->file->id < b->file->id : a->block < b->block;
    });
    bool all = true;
    for (std::size_t i = 0; i < dirty.size();) {
        std::size_t j = i + 1;
        while (j < dirty.size() && dirty[j]->file == dirty[i]->file &&
               dirty[j]->block == dirty[j - 1]->block + 1)
            ++j;
        if (!WriteRun(dirty.data() + i, static_cast<int>(j - i))) all = false;
        i = j;
    }
    dirty.clear();
    return all;
}

bool BlockCache::WriteWithNeighbours(Buffer* b) {
    // A bounded run either side: writing a neighbour early costs little and
    // saves a call of its own when its turn comes.
    constexpr std::uint32_t Reach = 16;
    StoreFile& f = *b->file;
    auto dirtyAt = [&](std::uint32_t n) -> Buffer* {
        Buffer* o = n ? Find(f, n) : nullptr;
        return o && o->dirty ? o : nullptr;
    };
    sorted_.clear();
    for (std::uint32_t n = b->block - 1, k = 0; k < Reach; --n, ++k) {
        Buffer* o = dirtyAt(n);
        if (!o) break;
        sorted_.push_back(o);
    }
    std::reverse(sorted_.begin(), sorted_.end());
    sorted_.push_back(b);
    for (std::uint32_t n = b->block + 1, k = 0; k < Reach; ++n, ++k) {
        Buffer* o = dirtyAt(n);
        if (!o) break;
        sorted_.push_back(o);
    }
    WriteRun(sorted_.data(), static_cast<int>(sorted_.size()));
    sorted_.clear();
    return !b->dirty;
}

bool BlockCache::FlushBuffers() {
    sorted_.clear();
    for (Buffer* b = head_; b; b = b->next)
        if (b->file && b->dirty) sorted_.push_back(b);
    return WriteSorted(sorted_);
}

bool BlockCache::FlushFile(StoreFile& file) {
    sorted_.clear();
    for (Buffer* b = head_; b; b = b->next)
        if (b->file == &file && b->dirty) sorted_.push_back(b);
    return WriteSorted(sorted_);
}

bool BlockCache::IdleFlushBuffers(const std::function<bool()>& keyWaiting) {
    for (Buffer* b = head_; b; b = b->next) {
        if (!(b->file && b->dirty) || b->file->readOnly || b->file->faultRefused) continue;
        WriteBuffer(b);
        if (keyWaiting()) return true;
    }
    return false;
}

void BlockCache::DetachFile(const StoreFile& file) {
    std::vector<Buffer*> mine;
    for (Buffer* b = head_; b; b = b->next)
        if (b->file == &file) mine.push_back(b);
    for (Buffer* b : mine) {
        Detach(b);
        Unlink(b);
        PushTail(b);
    }
}

bool BlockCache::HasUnwritten() const {
    for (const auto& b : buffers_)
        if (b->file && b->dirty && !b->file->readOnly) return true;
    return false;
}

bool BlockCache::HasDirty(const StoreFile& file) const {
    for (const auto& b : buffers_)
        if (b->file == &file && b->dirty) return true;
    return false;
}

int BlockCache::dirtyCount() const {
    int n = 0;
    for (const auto& b : buffers_)
        if (b->file && b->dirty) ++n;
    return n;
}

}  // namespace vellumar
