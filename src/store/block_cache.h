// The block cache (HCACHE): one set of 512-byte buffers shared by every open
// store file. Lookups go through each file's index of its blocks (the most
// recently used buffer is checked first); replacement
// is least-recently-used (every hit or new block moves its buffer to the head,
// a miss reuses the tail, unattached buffers first). Writes are deferred until
// a buffer is reused or flushed; a new block is written at once, so deferred
// writes never extend a file. A buffer pointer stays valid only until the next
// GetBlock, NewBlock or Install.
//
// A dirty buffer that cannot be written stays dirty and attached (pinned): it
// is never given up, so nothing written to the cache is lost. A failed write
// marks its file (StoreFile::writeFault) for the store to report; a file open
// for reading only is never written at all, its changes stay in the cache
// until it is closed. When every buffer is pinned the cache grows by one.
// While buffers are still to be made, a miss reads the aligned run of 16
// blocks around it in one read where the file can (BlockFile::readAhead),
// the blocks not yet cached into new buffers at the tail. Once every buffer
// is made, a miss that continues a sequential run of misses in one file reads
// the rest of its aligned run in one read (BlockCache::ReadAheadFull), taking
// clean buffers from the tail.
//
// No block of a journaled file is overwritten before its committed image is
// safe in the journal: the first write of such a block journals the images of
// every dirty block of the file that still needs one, with one sync.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "platform/memory.h"
#include "store/journal.h"

namespace vellumar {

// One open store file: the record that channels and cache buffers refer to.
struct StoreFile {
    std::unique_ptr<BlockFile> file;
    std::string name;
    FileStatus status = FileStatus::Ok;
    bool grown = false;          // a block was written since the last commit
    std::uint32_t blocks = 0;    // BlockCount as the store knows it
    std::uint32_t id = 0;        // orders files in the cache's flushes
    std::uint32_t lastLeaf = 0;  // a leaf of the chain where searches may start; 0 none
    // The block after the last one a miss brought in: a miss of it or of one
    // of the few after it (blocks of other levels lie between a level's)
    // continues a run. A full cache reads ahead on a miss that
    // continues a run when the miss before it did too (onRun).
    std::uint32_t nextMiss = 0;
    bool onRun = false;
    bool open = false;
    bool readOnly = false;       // opened for reading only: blocks are never written
    bool writeFault = false;     // a write or commit failed and was not yet reported
    bool faultRefused = false;   // the user gave up retrying: idle write-back leaves it
    // The cache's index of the file's blocks: 1 + the number of the buffer
    // that held block n when it was attached (0: none); the buffer is
    // checked, so an entry left behind by BlockCache::Reset does no harm.
    std::vector<std::uint32_t> cached;
    // Blocks beginning with a closer whose separator form was checked this session.
    std::unordered_set<std::uint32_t> closersTidied;
    // The rollback journal; none for a file that is never written or whose
    // commits make nothing durable.
    std::unique_ptr<Journal> journal;
};

// A decoded directory of a block's entries, kept with its buffer so that a
// block searched again need not be decoded again: the entries' positions, the
// depth of nesting before each, and the entries ordered by depth, so that the
// entries of one level within the block lie side by side and can be searched
// by halving. The B-tree code builds and reads it (btree.cpp); the cache only
// drops it whenever the buffer's bytes change.
struct BlockDirectory {
    // One entry of the block, in block order.
    struct Item {
        std::uint16_t pos;        // position of the tag
        std::int16_t depth;       // depth before the entry
        std::uint16_t child;      // index blocks: child named by an entry with a value
        std::int16_t lastValued;  // the last entry with a value before this one; -1
        std::uint16_t place;      // its place in order
        std::uint16_t runEnd;     // the end of the run of its depth in order
        std::uint8_t kind;        // fmt::Kind
    };
    // One place in order: the entries by (depth, position).
    struct Place {
        // The component's first four bytes, big-endian, padded with zeros
        // (components whose heads differ compare as their heads do).
        std::uint32_t head;
        std::uint16_t item;      // the entry at this place
        std::uint16_t closerAt;  // the next closer's place in the run (the run's end: none)
    };
    bool usable = false;  // false: the block could not be decoded; search entry by entry
    int count = 0;        // entries
    int end = 0;          // used + 1
    int minDepth = 0;     // smallest depth before an entry (closers of header levels go below 0)
    std::vector<Item> items;    // the entries in block order
    std::vector<Place> places;  // apart from the entries: a halving reads only these lines
    std::vector<std::uint16_t> runStart;  // per depth - minDepth: first place in order; + end
    mutable int next = 0;  // the entry after the one the last search stopped at (a guess, checked)
};

class BlockCache {
  public:
    // Laid out so that the line a lookup reads first holds both what the
    // cache checks and the block's header and first entries.
    struct alignas(64) Buffer {
        Buffer* prev = nullptr;
        Buffer* next = nullptr;
        StoreFile* file = nullptr;  // none: unattached
        std::uint32_t block = 0;
        std::uint32_t index = 0;  // its number among the buffers made
        bool dirty = false;
        // The directory of the bytes as they are, when dirValid.
        bool dirValid = false;
        std::array<std::uint8_t, BlockSize> data{};
        BlockDirectory dir;
        // The bytes changed (or are about to): the directory no longer holds.
        void changed() { dirValid = false; }
    };

    // A cache of `count` buffers (at least 11), all unattached and clean; all
    // but 11 of them are made when first needed.
    explicit BlockCache(int count);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Unattaches every buffer without writing.
    void Reset();

    // The buffer holding (file, n), read from disk on a miss. Returns nullptr
    // when the read fails (the buffer is left unattached).
    Buffer* GetBlock(StoreFile& file, std::uint32_t n) {
        // A hit on the head leaves the order as it is.
        if (head_->file == &file && head_->block == n) return head_;
        return GetSlow(file, n);
    }
    // The most recently used buffer (the one the last GetBlock or NewBlock returned,
    // unless it was detached since).
    const Buffer* head() const { return head_; }
    Buffer* head() { return head_; }
    // Attaches a zero-filled buffer to (file, n) and writes it at once; nullptr
    // (buffer unattached again) when the write fails.
    Buffer* NewBlock(StoreFile& file, std::uint32_t n);
    // Puts an image into the buffer of (file, n) without reading, marked
    // dirty; writes no other buffer to make room (the cache grows instead).
    void Install(StoreFile& file, std::uint32_t n, const std::uint8_t* image);
    // The buffer of (file, n) when cached, else nullptr; does not change the order.
    Buffer* Find(const StoreFile& file, std::uint32_t n) const;
    // Hints for a reader that will soon ask for block n: the first brings
    // the index entry into the processor's cache, the second (a little
    // later) the buffer and what moving it to the head touches. Neither
    // changes anything.
    void PrefetchIndex(const StoreFile& file, std::uint32_t n) const {
        if (n < file.cached.size()) __builtin_prefetch(&file.cached[n]);
    }
    void PrefetchBuffer(const StoreFile& file, std::uint32_t n) const {
        const Buffer* b = Find(file, n);
        if (!b) return;
        __builtin_prefetch(b);
        for (std::size_t at = 0; at < BlockSize; at += 64) __builtin_prefetch(b->data.data() + at);
        if (b->prev) __builtin_prefetch(b->prev);
        if (b->next) __builtin_prefetch(b->next);
    }

    // Writes the buffer: on success clears Dirty and sets the file's Grown;
    // on failure the buffer stays dirty and the file's writeFault is set.
    // A read-only file is not written (false, no fault).
    bool WriteBuffer(Buffer* buffer);
    // Writes every dirty buffer of every file (in block order, neighbouring
    // blocks in one call); false when one stays dirty.
    bool FlushBuffers();
    // Writes every dirty buffer of one file the same way; false when one stays dirty.
    bool FlushFile(StoreFile& file);
    // Like FlushBuffers in list order, asking keyWaiting after each buffer
    // written; stops (returning true) as soon as it answers true. Files that
    // are read-only or whose fault the user refused to retry are left.
    bool IdleFlushBuffers(const std::function<bool()>& keyWaiting);
    // Unattaches every buffer of the file without writing.
    void DetachFile(const StoreFile& file);

    // Set by every failed write; the store clears it once it has looked.
    bool faultSeen = false;

    int size() const { return std::max(capacity_, static_cast<int>(buffers_.size())); }
    int dirtyCount() const;
    // True when a dirty buffer of a file that may be written is left.
    bool HasUnwritten() const;
    // True when a dirty buffer of the file is left.
    bool HasDirty(const StoreFile& file) const;
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }

  private:
    // Buffer number i (Buffer::index).
    Buffer* BufferAt(std::uint32_t i) const {
        return i >= arenaFirst_ && i < static_cast<std::uint32_t>(capacity_)
                   ? static_cast<Buffer*>(arena_->data()) + (i - arenaFirst_)
                   : buffers_[i];
    }
    // The buffer the file's index names for block n (perhaps since given to
    // another block: the caller checks), or nullptr.
    Buffer* Indexed(const StoreFile& file, std::uint32_t n) const {
        return n < file.cached.size() && file.cached[n] != 0 ? BufferAt(file.cached[n] - 1)
                                                             : nullptr;
    }
    Buffer* GetSlow(StoreFile& file, std::uint32_t n);
    // A new unattached buffer at the tail.
    Buffer* MakeBuffer();
    // A new buffer, attached to nothing and in no list.
    Buffer* NewBuffer();
    // On a miss of block n while buffers are still to be made: reads the
    // aligned run of ReadAheadBlocks blocks holding n in one read of the
    // file, n into b and the others not cached into new buffers, as many as
    // can still be made. Returns the blocks read; 0 when n is still to read.
    int ReadAhead(StoreFile& file, std::uint32_t n, Buffer& b);
    static constexpr int ReadAheadBlocks = 16;
    // On a miss of block n in a full cache (b, unattached, at the tail) that
    // continues a run of misses (StoreFile::nextMiss): reads n and the blocks after
    // it up to the end of its aligned run in one read, taking for each block
    // not cached the buffer nearest the tail, stopping at a dirty one. Caches
    // of fewer than FullAheadMin buffers never do this. Returns the blocks
    // taken besides n (1 + that is n's run read); -1 when n is still to read.
    int ReadAheadFull(StoreFile& file, std::uint32_t n, Buffer& b);
    static constexpr int FullAheadMin = 4 * ReadAheadBlocks;
    // A miss continues a run when it is at most RunGap - 1 blocks past nextMiss.
    static constexpr std::uint32_t RunGap = 4;
    std::vector<std::uint8_t> ahead_;
    // Makes block n of the file safe to overwrite (its image journaled when
    // it needs one); false when the journal could not take it.
    bool Protect(StoreFile& file, std::uint32_t n);
    // Writes `count` dirty buffers of consecutive blocks of one file as
    // WriteBuffer would each, in as few calls as the file allows; false when
    // one stays dirty.
    bool WriteRun(Buffer* const* run, int count);
    // Writes the dirty buffers in block order, neighbours together.
    bool WriteSorted(std::vector<Buffer*>& dirty);
    // Writes dirty buffer b with the dirty cached blocks next to it in the file.
    bool WriteWithNeighbours(Buffer* b);
    void IndexAdd(Buffer* b);
    void IndexRemove(Buffer* b);
    void Unlink(Buffer* b);
    void PushHead(Buffer* b);
    void PushTail(Buffer* b);
    void Detach(Buffer* b);
    // The least recently used buffer that can be given up (written first if
    // dirty and mayWrite, else only clean ones), unattached; pinned buffers
    // it passes move to the head.
    Buffer* TakeTail(bool mayWrite = true);

    int capacity_ = 0;  // buffers asked for; buffers_ grows to it as they are needed
    // The buffers asked for past the first arenaFirst_ lie side by side in
    // one span (on large pages where the host has them), made as they are
    // needed; the first ones, and those the cache grows by past the count
    // asked for, are each made on their own (a small cache costs what it did).
    std::uint32_t arenaFirst_ = 0;
    std::unique_ptr<ReservedMemory> arena_;
    std::vector<Buffer*> buffers_;  // by Buffer::index
    std::vector<std::unique_ptr<Buffer>> own_;
    Buffer* head_ = nullptr;
    Buffer* tail_ = nullptr;
    std::uint64_t reads_ = 0;
    std::uint64_t writes_ = 0;
    std::vector<Buffer*> sorted_;                // scratch of the flushes
    std::vector<const std::uint8_t*> runData_;  // scratch of WriteRun
};

}  // namespace vellumar
