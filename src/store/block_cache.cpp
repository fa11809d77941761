#include "store/block_cache.h"

#include <algorithm>
#include <cstring>

namespace vellumar {

BlockCache::BlockCache(int count) {
    count = std::max(count, 11);
    capacity_ = count;
    // The rest of the buffers are made as they are first needed (TakeTail):
    // a program that reads a few blocks does not pay for a large cache.
    buffers_.reserve(count);
    for (int i = 0; i < 11; ++i) {
        buffers_.push_back(std::make_unique<Buffer>());
        PushTail(buffers_.back().get());
    }
    Rehash();
}

// The index keeps at least two buckets per buffer made (not per buffer asked
// for: a large cache that holds a small file keeps a small index, whose
// buckets stay in the processor's caches).
void BlockCache::Rehash() {
    std::size_t buckets = 16;
    int bits = 4;
    while (buckets < buffers_.size() * 2) {
        buckets *= 2;
        ++bits;
    }
    if (buckets == buckets_.size()) return;
    buckets_.assign(buckets, nullptr);
    shift_ = 64 - bits;
    for (const auto& b : buffers_)
        if (b->file) IndexAdd(b.get());
}

BlockCache::Buffer* BlockCache::MakeBuffer() {
    buffers_.push_back(std::make_unique<Buffer>());
    Buffer* b = buffers_.back().get();
    PushTail(b);
    Rehash();
    return b;
}

void BlockCache::Reset() {
    std::fill(buckets_.begin(), buckets_.end(), nullptr);
    for (auto& b : buffers_) {
        b->changed();
        b->file = nullptr;
        b->chain = nullptr;
        b->dirty = false;
    }
}

void BlockCache::IndexAdd(Buffer* b) {
    Buffer*& slot = buckets_[BucketOf(*b->file, b->block)];
    b->chain = slot;
    slot = b;
}

void BlockCache::IndexRemove(Buffer* b) {
    Buffer** link = &buckets_[BucketOf(*b->file, b->block)];
    while (*link && *link != b) link = &(*link)->chain;
    if (*link) *link = b->chain;
    b->chain = nullptr;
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
                             !WriteBuffer(b));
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
    for (Buffer* b = buckets_[BucketOf(file, n)]; b; b = b->chain)
        if (b->file == &file && b->block == n) return b;
    return nullptr;
}

BlockCache::Buffer* BlockCache::GetSlow(StoreFile& file, std::uint32_t n) {
    if (Buffer* hit = Find(file, n)) {
        Unlink(hit);
        PushHead(hit);
        return hit;
    }
    Buffer* b = TakeTail();
    b->changed();
    ++reads_;
    if (!file.file || file.file->readBlock(n, b->data.data()) != FileStatus::Ok) {
        b->data.fill(0);
        return nullptr;  // stays unattached at the tail
    }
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

bool BlockCache::FlushBuffers() {
    bool all = true;
    for (Buffer* b = head_; b; b = b->next)
        if (b->file && b->dirty && !WriteBuffer(b)) all = false;
    return all;
}

bool BlockCache::FlushFile(StoreFile& file) {
    bool all = true;
    for (Buffer* b = head_; b; b = b->next)
        if (b->file == &file && b->dirty && !WriteBuffer(b)) all = false;
    return all;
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
