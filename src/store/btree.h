// The engine behind KeyedStore: the file format, the B-tree steps over the
// block cache, the channel table and its repair. Only the store's own files
// include this header; everyone else uses store/keyed_store.h.
//
// Layout of a block: five little-endian words (Level, Prev, Next, FirstOwn,
// Used) and a 502-byte entry area whose positions count from 1. Leaves hold
// the key space as one nested document of entries; index blocks hold the
// separators of the height below in the same encoding, each value a child
// block number. Every block but the first of its height starts with a context
// header: the openers of the levels open where its own entries begin.
//
// Searches of a key usually start at the leaf of the channel's current entry
// (or the leaf the last descent reached) and fall back to a descent from the
// root whenever that start cannot be shown to give the same result; entries
// are read in place in the most recently used buffer. A key that follows the
// channel's current entry in that leaf, when that entry's key is known (after
// a put), is scanned for from that entry on rather than from the block start.
//
// Every change runs as one transaction: the first image of each block it
// touches is kept, and if a block cannot be had (disk full, 65,535 blocks)
// or a reporter unwinds, the images are put back, so the file is as before.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/source_location.h"
#include "store/block_cache.h"
#include "store/keyed_store.h"

namespace vellumar {

namespace fmt {
inline constexpr int HLevel = 0, HPrev = 2, HNext = 4, HFirstOwn = 6, HUsed = 8;
inline constexpr int Area = 502;
inline constexpr std::uint32_t MaxBlocks = 65535;
inline constexpr std::uint8_t Closer = 0xC0;
inline constexpr char Signature[] = "HBAM1205DEC84";
// Last component of the separator of a block whose first own entry is a
// closer: (0xFF 0xFF). A key of the level being closed that sorts after it
// ((0xFF 0xFF ..), rare) would be searched past, so in a level that holds one
// the separator ends in 63 bytes 0xFF instead, the largest component there
// is. Earlier builds wrote the long form everywhere; both are read.
inline constexpr int MaxComponent = 63;
inline std::string_view CloserSeparator() {
    static const std::string bytes(MaxComponent, '\xFF');
    return bytes;
}
inline constexpr std::string_view ShortCloserSeparator{"\xFF\xFF", 2};

inline std::uint16_t Word(const std::uint8_t* d, int off) {
    return static_cast<std::uint16_t>(d[off] | (d[off + 1] << 8));
}
inline void SetWord(std::uint8_t* d, int off, std::uint32_t v) {
    d[off] = static_cast<std::uint8_t>(v & 0xFF);
    d[off + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Byte at entry-area position p (1..502).
inline std::uint8_t* At(std::uint8_t* d, int p) {
    return d + 9 + p;
}
inline const std::uint8_t* At(const std::uint8_t* d, int p) {
    return d + 9 + p;
}

enum Kind : int { NoEntry = 0, KeyEntry = 1, OpenerEntry = 2, CloserEntry = 3 };

// One decoded entry of a block.
struct Entry {
    int kind = NoEntry;
    int pos = 0;    // position of the tag
    int after = 0;  // position after the entry (after the header for an opener)
    int compPos = 0, compLen = 0;
    bool shortForm = false;  // component is the tag's low six bits
    std::uint8_t shortByte = 0;
    bool hasValue = false;
    int valuePos = 0, valueLen = 0;
};

// Decodes the tag at p into any entry record with the members kind,
// compPos, compLen, shortForm, shortByte, valuePos, valueLen and after;
// false when the entry is malformed or runs past `used`.
template <class E>
inline bool DecodeFields(const std::uint8_t* d, int p, int used, E& e) {
    if (p < 1 || p > used) return false;
    const std::uint8_t tag = *At(d, p);
    const int low = tag & 63;
    e.shortForm = false;
    e.valuePos = e.valueLen = 0;
    switch (tag >> 6) {
        case 0:
        case 1: {
            int lenAt;
            if ((tag >> 6) == 0) {
                e.compPos = p + 1;
                e.compLen = low;
                lenAt = p + 1 + low;
            } else {
                e.shortForm = true;
                e.shortByte = static_cast<decltype(e.shortByte)>(low);
                e.compPos = 0;
                e.compLen = 1;
                lenAt = p + 1;
            }
            if (lenAt > used) return false;
            e.kind = KeyEntry;
            e.valueLen = *At(d, lenAt);
            e.valuePos = lenAt + 1;
            e.after = e.valuePos + e.valueLen;
            break;
        }
        case 2:
            if (low == 0) return false;
            e.kind = KeyEntry;
            e.compPos = p + 1;
            e.compLen = low;
            e.after = p + 1 + low;
            break;
        default:
            e.kind = low == 0 ? CloserEntry : OpenerEntry;
            e.compPos = low == 0 ? 0 : p + 1;
            e.compLen = low;
            e.after = p + 1 + low;
    }
    return e.after - 1 <= used;
}

// The position after the entry at p, read on its tag alone with Decode's
// checks; 0 when the entry is malformed or runs past `used`.
inline int EntryEnd(const std::uint8_t* d, int p, int used) {
    if (p < 1 || p > used) return 0;
    const std::uint8_t tag = *At(d, p);
    const int low = tag & 63;
    int after;
    switch (tag >> 6) {
        case 0:
        case 1: {
            const int lenAt = (tag >> 6) == 0 ? p + 1 + low : p + 1;
            if (lenAt > used) return 0;
            after = lenAt + 1 + *At(d, lenAt);
            break;
        }
        case 2:
            if (low == 0) return 0;
            after = p + 1 + low;
            break;
        default:
            after = p + 1 + low;
    }
    return after - 1 <= used ? after : 0;
}

// Decodes the entry at p; false when it is malformed or runs past `used`.
inline bool Decode(const std::uint8_t* d, int p, int used, Entry& e) {
    e = Entry{};
    e.pos = p;
    if (!DecodeFields(d, p, used, e)) return false;
    e.hasValue = (*At(d, p) >> 6) <= 1;
    return true;
}

std::string ComponentOf(const std::uint8_t* d, const Entry& e);
// The bytes of an entry with a value (canonical tag: short form for a
// one-byte component 0..63 with a non-empty value, a mark for an empty value).
std::string EncodeKeyEntry(std::string_view comp, std::string_view value);
// The same bytes written to `out` (room for MaxKeyEntryBytes); returns their count.
inline constexpr int MaxKeyEntryBytes = 1 + 63 + 1 + 255;
int EncodeKeyEntryTo(std::string_view comp, std::string_view value, char* out);
inline int KeyEntrySize(std::string_view comp, std::string_view value) {
    const bool shortForm = comp.size() == 1 && static_cast<unsigned char>(comp[0]) <= 63;
    if (value.empty()) return 1 + static_cast<int>(comp.size());
    return 2 + (shortForm ? 0 : static_cast<int>(comp.size())) + static_cast<int>(value.size());
}
std::string EncodeOpener(std::string_view comp);
}  // namespace fmt

// The components of a key (or of the path of open levels at a position), held
// in place without allocating: each component a length byte (0..63; the empty
// component only in separator keys) followed by its bytes. Large enough for
// the path of every opener one block can hold plus a key relative to it.
class Components {
  public:
    static constexpr int Capacity = 1024;  // bytes
    static constexpr int MaxCount = 512;

    Components() = default;
    Components(const Components& o) { *this = o; }
    Components& operator=(const Components& o) {
        if (this == &o) return *this;
        count_ = o.count_;
        used_ = o.used_;
        if (count_ <= SmallCount && used_ <= SmallBytes) {
            // A short key (the usual one) in two copies of fixed size.
            std::memcpy(off_, o.off_, sizeof off_[0] * SmallCount);
            std::memcpy(bytes_, o.bytes_, SmallBytes);
        } else {
            std::memcpy(off_, o.off_, sizeof off_[0] * count_);
            std::memcpy(bytes_, o.bytes_, used_);
        }
        return *this;
    }
    explicit Components(std::string_view one) { push_back(one); }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const {
        return {bytes_ + off_[i] + 1, static_cast<unsigned char>(bytes_[off_[i]])};
    }
    std::string_view back() const { return (*this)[count_ - 1]; }
    // Bytes the components take as a key (length bytes included).
    int bytes() const { return used_; }
    // The components as key bytes.
    std::string_view keyBytes() const { return {bytes_, static_cast<std::size_t>(used_)}; }
    // False (nothing added) when the component or the capacity is exceeded.
    bool push_back(std::string_view c) {
        if (c.size() > 63 || count_ >= MaxCount ||
            used_ + 1 + static_cast<int>(c.size()) > Capacity)
            return false;
        off_[count_++] = static_cast<std::uint16_t>(used_);
        bytes_[used_++] = static_cast<char>(c.size());
        if (!c.empty()) std::memcpy(bytes_ + used_, c.data(), c.size());
        used_ += static_cast<int>(c.size());
        return true;
    }
    void pop_back() { used_ = off_[--count_]; }
    // True when push_back(c) would add it.
    bool fits(std::string_view c) const {
        return c.size() <= 63 && count_ < MaxCount &&
               used_ + 1 + static_cast<int>(c.size()) <= Capacity;
    }
    void truncate(std::size_t n) {
        if (n < count_) {
            used_ = off_[n];
            count_ = n;
        }
    }
    bool append(const Components& o) {
        if (count_ + o.count_ <= MaxCount && used_ + o.used_ <= Capacity) {
            // Every component fits: the bytes in one copy.
            for (std::size_t i = 0; i < o.count_; ++i)
                off_[count_ + i] = static_cast<std::uint16_t>(o.off_[i] + used_);
            if (o.used_) std::memcpy(bytes_ + used_, o.bytes_, o.used_);
            count_ += o.count_;
            used_ += o.used_;
            return true;
        }
        for (std::size_t i = 0; i < o.size(); ++i)
            if (!push_back(o[i])) return false;
        return true;
    }
    // The components of key bytes (each a length byte 1..63 and its bytes,
    // an optional zero byte last marking a level, 255 bytes at most) in
    // place of these; false when the bytes are not such a key.
    bool assignKey(std::string_view key, bool& levelMarker) {
        count_ = 0;
        used_ = 0;
        return appendKey(key, levelMarker);
    }
    bool startsWith(const Components& prefix) const {
        return prefix.count_ <= count_ &&
               (prefix.count_ == 0 ||
                (static_cast<int>(prefix.count_ == count_ ? used_ : off_[prefix.count_]) ==
                     prefix.used_ &&
                 std::memcmp(bytes_, prefix.bytes_, prefix.used_) == 0));
    }
    // Appends the components of key bytes as assignKey reads them; false,
    // with the components as they were, when the bytes are not such a key
    // or do not fit.
    bool appendKey(std::string_view key, bool& levelMarker) {
        levelMarker = false;
        const std::size_t n = key.size();
        if (n == 0 || n > 255 || used_ + static_cast<int>(n) > Capacity) return false;
        std::size_t i = 0, count = count_;
        while (i < n) {
            const auto len = static_cast<unsigned char>(key[i]);
            if (len == 0) {
                if (i == 0 || i + 1 != n) return false;
                levelMarker = true;
                break;
            }
            if (len > 63 || i + 1 + len > n || count >= MaxCount) return false;
            off_[count++] = static_cast<std::uint16_t>(used_ + i);
            i += 1 + len;
        }
        std::memcpy(bytes_ + used_, key.data(), i);
        used_ += static_cast<int>(i);
        count_ = count;
        return true;
    }
    // The number of leading components these and o share.
    std::size_t shared(const Components& o) const {
        const int limit = std::min(used_, o.used_);
        int k = 0;  // the first byte where the two differ (limit: none)
        // Eight bytes at a time; of the last word only the bytes before
        // limit count (the buffers hold Capacity bytes, so the word is there).
        while (k < limit) {
            const std::uint64_t diff = Word8(bytes_ + k) ^ Word8(o.bytes_ + k);
            const int rest = limit - k;
            const std::uint64_t mask = rest >= 8 ? ~std::uint64_t{0}
                                                 : (std::uint64_t{1} << (8 * rest)) - 1;
            if (diff & mask) {
                k += std::countr_zero(diff & mask) / 8;
                break;
            }
            k += rest >= 8 ? 8 : rest;
        }
        // A component is shared when its length byte and bytes all lie before k.
        const std::size_t n = std::min(count_, o.count_);
        std::size_t i = 0;
        while (i < n && off_[i] + 1 + static_cast<unsigned char>(bytes_[off_[i]]) <= k) ++i;
        return i;
    }
    bool operator==(const Components& o) const {
        return count_ == o.count_ && used_ == o.used_ && std::memcmp(bytes_, o.bytes_, used_) == 0;
    }

  private:
    // Eight bytes from p, the first in the lowest bits.
    static std::uint64_t Word8(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        return w;
    }
    static_assert(Capacity % 8 == 0);
    static constexpr std::size_t SmallCount = 16;
    static constexpr int SmallBytes = 64;
    std::size_t count_ = 0;
    int used_ = 0;
    std::uint16_t off_[MaxCount];
    char bytes_[Capacity];
};

// Thrown inside a change when no block can be had; caught by the change's driver.
struct OutOfBlocks {};

class StoreEngine {
  public:
    StoreEngine(FileSystem& files, StoreEvents& events, int buffers);

    // Public operations (see keyed_store.h for their contracts).
    void StoreInit();
    bool StoreCreate(int ch, const std::string& name);
    bool StoreOpen(int ch, const std::string& name);
    void StoreClose(int ch);
    bool StoreGet(int ch, const std::string& key, int max, std::string& value);
    void StorePut(int ch, const std::string& key, const std::string& value);
    void StoreDelete(int ch, const std::string& key);
    bool StoreNext(int ch, int keyMax, std::string& key, int valueMax, std::string& value);
    bool StorePrev(int ch, int keyMax, std::string& key, int valueMax, std::string& value);
    long StoreWalk(int ch, bool nested, WalkVisitor visit);
    void StoreSeekFirst(int ch);
    void StoreSeekLast(int ch);
    void StoreOpenHere(int ch, int newCh);
    bool StoreNextOpen(int ch, int keyMax, std::string& key, int newCh);
    void StoreDupChannel(int ch, int newCh);
    void StoreOpenLevel(int ch, const std::string& key, int newCh);
    void StoreFlushAll();
    void StoreIdleFlush(bool& keyWaiting);
    std::uint8_t storeError = 0;
    std::uint64_t changes = 0;  // see KeyedStore::StoreChangeCount
    // Reports write failures not yet reported (device prompt "Write fault":
    // Enter writes again, Esc abandons the command); run after each outermost
    // operation.
    void SettleWrites();
    // Set when a file was closed with blocks that could not be written.
    bool writesLost = false;
    // Set by StoreOpen when it rolled the file back to its last commit.
    bool rolledBack = false;
    // Keys (full, as key bytes) whose changes may stay in the cache of a file
    // open for reading only; a change of any other key asks for the write
    // protection to be removed. Unset: every change asks.
    std::function<bool(std::string_view key)> cacheOnly;

    EntryKind CurrentKind(int ch) const;
    bool ChannelOpen(int ch) const;
    FileStatus FileStatusOf(int ch) const;
    std::uint32_t BlockCountOf(int ch);
    bool ReadBlockOf(int ch, std::uint32_t n, std::uint8_t* out);

    // Channel numbers 21..60.
    void ChannelsReset();
    void ChannelAlloc(int& ch);
    void ChannelFree(int ch);
    int inUse = 0, peak = 0;

    // Merges neighbouring leaves whose entries fit together; returns the
    // number of blocks freed. Used by the disk-full path; public for tests.
    int CompressFile(int ch);

    // A search of a key that follows a channel's current entry in its leaf
    // (a put's current entry, whose key is known) scans the leaf from that
    // entry on instead of from the block start; the result is the same.
    // Off, every leaf scan starts at the block start (tests compare the two).
    bool startAfterCurrent = true;
    std::uint64_t startsAfterCurrent = 0;  // leaf scans that started so
    // Puts placed right after the current entry without a scan (the same
    // switch turns them off).
    std::uint64_t appendsAfterCurrent = 0;
    // Where channel ch stands (for tests comparing two stores).
    struct ChannelPlace {
        std::uint32_t block = 0;
        int pos = 0, next = 0;
        EntryKind cur = EntryKind::None;
        bool inLevel = false;
        bool operator==(const ChannelPlace&) const = default;
    };
    ChannelPlace PlaceOf(int ch) const;

    BlockCache& cache() { return cache_; }

  private:
    struct Channel {
        // User-provided, so that Channel{} does not zero the whole path buffer.
        Channel() {}
        std::shared_ptr<StoreFile> file;
        int kind = 0;  // 0 free, 1 file channel, 2 level channel
        EntryKind cur = EntryKind::None;
        bool dead = false;        // its level was deleted
        bool inLevel = false;     // the current entry lies in the channel's own level
        std::uint8_t misses = 0;  // searches from curBlock that failed in a row
        std::uint8_t skipped = 0;
        std::uint32_t curBlock = 0;
        int curPos = 0, nextPos = 0;
        Components path;  // full key of the channel's level
        // curKey is the full key of the current entry (set by a put; any other
        // move of the channel to another entry clears it; channel repair keeps
        // the entry, so it stays true while bytes move).
        bool keyKnown = false;
        // With the key: how many closers followed the entry in its leaf when
        // the put left it there (a hint for AppendAfterCurrent, which reads
        // the block before relying on it).
        std::uint8_t closersAfter = 0;
        Components curKey;

        // Back to a free slot (as Channel{}, without building one).
        void clear() {
            file.reset();
            kind = 0;
            cur = EntryKind::None;
            dead = inLevel = false;
            misses = skipped = 0;
            curBlock = 0;
            curPos = nextPos = 0;
            path.truncate(0);
            keyKnown = false;
        }
    };
    struct ChannelMark {
        EntryKind cur;
        bool dead, inLevel;
        std::uint32_t curBlock;
        int curPos, nextPos;
    };

    // An entry's component, copied out of its block.
    struct Comp {
        std::uint8_t len = 0;
        char bytes[63];
        std::string_view view() const { return {bytes, len}; }
        std::size_t size() const { return len; }
        // Copies the component of entry e of block d.
        void assign(const std::uint8_t* d, const fmt::Entry& e) {
            if (e.shortForm) {
                len = 1;
                bytes[0] = static_cast<char>(e.shortByte);
            } else {
                len = static_cast<std::uint8_t>(e.compLen);
                if (e.compLen) std::memcpy(bytes, fmt::At(d, e.compPos), e.compLen);
            }
        }
    };

    // A search position (one per step in progress).
    struct Pos {
        std::uint32_t block = 0;
        int height = 0;
        int cur = 0, after = 0;
        int kind = fmt::NoEntry;
        Comp comp;
        int valuePos = 0, valueLen = 0;
        std::uint16_t prevChild = 0, child = 0;
        // Takes the place of entry e's value; none for an entry without one.
        void takeValue(const fmt::Entry& e) {
            valuePos = e.hasValue ? e.valuePos : 0;
            valueLen = e.hasValue ? e.valueLen : 0;
        }
    };
    struct Found {
        Pos pos;
        bool found = false;
        bool throughKey = false;  // a component before the last named a plain key
        std::size_t matched = 0;  // components found
    };
    struct Spot {
        std::uint32_t block = 0;
        int pos = 0;
    };
    // The entry a step through a level reached, read in place: its component
    // and value stay in the bytes `d` of its leaf, valid until the next block
    // access.
    struct Stepped {
        const std::uint8_t* d = nullptr;
        std::uint32_t block = 0;
        int cur = 0, after = 0;
        int kind = fmt::NoEntry;
        int compPos = 0, compLen = 0;
        char shortByte = 0;  // the component of a short-form entry
        bool shortForm = false;
        int valuePos = 0, valueLen = 0;
        void take(const std::uint8_t* bytes, std::uint32_t b, const fmt::Entry& e) {
            d = bytes;
            block = b;
            cur = e.pos;
            after = e.after;
            kind = e.kind;
            compPos = e.compPos;
            compLen = e.compLen;
            shortForm = e.shortForm;
            shortByte = static_cast<char>(e.shortByte);
            valuePos = e.hasValue ? e.valuePos : 0;
            valueLen = e.hasValue ? e.valueLen : 0;
        }
        // fmt::Decode of the entry at p of leaf b (its bytes, `used` of them
        // in use) and take in one; false when the entry is malformed.
        bool decode(const std::uint8_t* bytes, int p, int used, std::uint32_t b);
        std::string_view comp() const {
            if (shortForm) return {&shortByte, 1};
            return {reinterpret_cast<const char*>(fmt::At(d, compPos)),
                    static_cast<std::size_t>(compLen)};
        }
        std::string_view value() const {
            return {reinterpret_cast<const char*>(fmt::At(d, valuePos)),
                    static_cast<std::size_t>(valueLen)};
        }
    };

  public:
    // Records the call site of the outermost store operation for the location
    // code of any report made while it runs; inner operations leave it.
    class Caller {
      public:
        Caller(StoreEngine& e, const SourceLocation& where) : e_(e), outermost_(!e.callerSet_) {
            if (outermost_) {
                e_.caller_ = where;
                e_.callerSet_ = true;
            }
        }
        ~Caller() {
            if (outermost_) e_.callerSet_ = false;
        }
        // At the end of the outermost operation: reports the write failures
        // it met (SettleWrites).
        void Settle() {
            if (outermost_) e_.SettleWrites();
        }
        Caller(const Caller&) = delete;
        Caller& operator=(const Caller&) = delete;

      private:
        StoreEngine& e_;
        bool outermost_;
    };

  private:
    // Reporting. "Error in file" returns when the user goes on.
    [[noreturn]] void Damaged();
    [[noreturn]] void Contradiction();
    void ErrorInFile() const;
    [[noreturn]] void InternalError(int code) const;
    SourceLocation caller_;
    bool callerSet_ = false;
    void Step();
    void StartOp(StoreFile* f) {
        file_ = f;
        steps_ = 0;
        stepLimit_ = 16ull * (static_cast<std::uint64_t>(f ? f->blocks : 0) + 64);
    }

    // Block access for the current file: R reads, W reads for writing (keeps
    // the first image in the transaction and marks the buffer dirty).
    const std::uint8_t* R(std::uint32_t n) {
        // The most recently used buffer needs no cache call (a hit there
        // leaves the order as it is); the checks are those of Raw.
        const BlockCache::Buffer* h = cache_.head();
        const std::uint8_t* d = h->file == file_ && h->block == n && file_ && n != 0 &&
                                        n <= file_->blocks && n <= fmt::MaxBlocks
                                    ? h->data.data()
                                    : Raw(n);
        int used = fmt::Word(d, fmt::HUsed), fo = fmt::Word(d, fmt::HFirstOwn);
        if (used > fmt::Area || fo < 1 || fo > used + 1) Damaged();
        return d;
    }
    std::uint8_t* W(std::uint32_t n) { return Write(n, true); }
    const std::uint8_t* Raw(std::uint32_t n);
    // R(n) when block n is not the most recently used buffer; when it is, its
    // bytes without asking the cache (which would leave its order unchanged).
    const std::uint8_t* Current(std::uint32_t n) {
        const BlockCache::Buffer* h = cache_.head();
        if (h->file == file_ && h->block == n && file_) return h->data.data();
        return R(n);
    }
    std::uint16_t Hdr(std::uint32_t n, int off) { return fmt::Word(R(n), off); }
    // Sets a link word of block n (Prev, Next; block 1: the free list and
    // the block count). The entries stay as they are, and so does the
    // buffer's directory of them: a root that only counts a new block is
    // not decoded again.
    void SetHdr(std::uint32_t n, int off, std::uint32_t v) {
        fmt::SetWord(Write(n, false), off, v);
    }
    // W, telling whether the entries (or the Used and FirstOwn words) change.
    std::uint8_t* Write(std::uint32_t n, bool entries);

    // Files. A StoreFile for a block file just created or opened under the
    // name; the free slot of channel ch made its top channel, standing at
    // position pos of block 2.
    std::shared_ptr<StoreFile> NewStoreFile(std::unique_ptr<BlockFile> file,
                                            const std::string& name);
    void AttachTopChannel(Channel& slot, int ch, std::shared_ptr<StoreFile> file, int pos);
    // Commits every open file that grew since its last commit, asking stop()
    // before each; false, at once, when it answers true.
    template <class Stop>
    bool CommitGrownFiles(Stop&& stop);
    void CommitFile(StoreFile& f);
    bool WriteBackFile(StoreFile& f);
    // A change of a read-only file that must reach the disk: "Remove the
    // write protect tab." until the file opens for writing or the user gives up.
    void WriteProtected(StoreFile& f);
    void RepairBlockCount(StoreFile& f);

    // Transactions.
    template <class F>
    void Change(Channel& c, const Components& key, F&& body);
    void Begin();
    void Commit();
    void Rollback();

    // Channels.
    // Internal error codes of the channel table.
    static constexpr int FreeChannelUsed = 1, BadChannelFreed = 2, BadChannelNumber = 3;
    // The slot of channel ch (a number outside the table is an internal error).
    Channel& Slot(int ch) {
        if (ch < 0 || ch >= ChannelSlots) InternalError(BadChannelNumber);
        return channels_[ch];
    }
    // The open slot of ch, its file made the one the operation works on.
    Channel& Use(int ch) {
        Channel& c = Slot(ch);
        if (c.kind == 0 || !c.file || !c.file->open) InternalError(FreeChannelUsed);
        StartOp(c.file.get());
        if (c.dead) Contradiction();
        return c;
    }
    // Slot ch was opened (the highest and the set of open slots follow).
    void Opened(int ch) {
        highest_ = std::max(highest_, ch);
        open_ |= std::uint64_t{1} << ch;
    }
    // Before a change moves channel c (its place, kind or dead mark): its
    // place as the change found it is saved once, for Rollback.
    void Keep(Channel& c) {
        const int i = static_cast<int>(&c - channels_.data());
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (!txn_ || (marked_ & bit)) return;
        marked_ |= bit;
        marks_[i] = {c.cur, c.dead, c.inLevel, c.curBlock, c.curPos, c.nextPos};
    }
    // Calls f on every open slot, in slot order.
    template <class F>
    void EachOpen(F&& f) {
        for (std::uint64_t m = open_; m; m &= m - 1) f(channels_[std::countr_zero(m)]);
    }
    void ShiftChannels(std::uint32_t b, int from, int by);
    void MoveChannels(std::uint32_t b, int from, std::uint32_t to, int toPos, bool gapsStay);
    void GapsToPrevEnd(std::uint32_t b, std::uint32_t prev, int prevEnd);
    void ShrinkChannels(std::uint32_t b, int a, int e);
    void ChannelsToNext(std::uint32_t b);
    Components FullKey(const Channel& c, const Components& rel) const;
    // full := c's path and the components of key bytes, as
    // FullKey(c, ParseKey(key, levelMarker)) gives them (with its reports).
    void FullKey(const Channel& c, const std::string& key, bool& levelMarker, Components& full);
    Components ParseKey(const std::string& key, bool& levelMarker);

    // Reading and searching.
    // Moves ps from block d, whose entries it has passed, to the first own
    // entry of the next block of its height; returns that block's bytes.
    const std::uint8_t* StepToNextBlock(Pos& ps, const std::uint8_t* d);
    // Makes entry e of block d the current entry of ps, all but its
    // component: place, kind, value and, in an index block, the child named.
    void TakeEntry(Pos& ps, const std::uint8_t* d, const fmt::Entry& e);
    void ReadEntry(Pos& ps);
    void SkipLevel(Pos& ps);
    void SkipLevelTo(Pos& ps);
    // Searches key[i] in the level ps stands in (skip: ps stands on a level's
    // opener, passed over first). In a leaf, or an index block with a
    // directory, a component found as an opener with more to come is
    // followed at once by the next (i moves on); the result is that of key[i]
    // as left.
    bool FindInLevel(Pos& ps, const Components& key, std::size_t& i, bool& skip);
    bool FindInLeaf(Pos& ps, const std::uint8_t* d, int used, const Components& key,
                    std::size_t& i, int depth);
    // The directory of index block b (the bytes d), built on first use
    // after a change; nullptr for a leaf or a block that does not decode.
    const BlockDirectory* DirectoryOf(BlockCache::Buffer& b, const std::uint8_t* d, int height);
    // FindInLevel's work inside one block through its directory, from ps at
    // `depth` levels below the level searched. DirStop: ps is the entry the
    // search stops at (the result in `equal`); DirPassed: ps is the block's
    // last entry and depth the levels then open below the level searched (the
    // search goes on in the next block); DirNone: ps.after is not an entry.
    // A stop on an opener equal to key[i] with more components to come goes
    // on with key[i + 1] inside the block (i moves on).
    enum DirResult { DirStop, DirPassed, DirNone };
    DirResult FindInBlock(Pos& ps, const std::uint8_t* d, const BlockDirectory& dir,
                          const Components& key, std::size_t& i, int& depth, bool& equal);
    Found SearchFrom(Pos start, const Components& key, int target);
    Found Search(const Components& key, int target);  // target -1: first height found
    // Search of a full key down to the leaves, starting from leaf b when that
    // provably gives the same result, else from the root.
    Found SearchNear(Channel& c, const Components& key);
    // Where a leaf scan may begin instead of at the block start: right after
    // the entry at `entry` (an own entry of the leaf: `opener` or a plain key
    // with the component `comp`, ending at `after`), in the state a scan from
    // the block start is in there: searching key[i], with `depth` levels to
    // pass over first.
    struct LeafStart {
        int entry = 0, after = 0;
        bool opener = false;
        std::string_view comp;
        std::size_t i = 0;
        int depth = 0;
    };
    // The start after c's current entry, when its key is known and `key`
    // comes after it (inside it when it is a level).
    bool StartAfterCurrent(const Channel& c, const Components& key, LeafStart& s) const;
    // A put's search when its key goes right after c's current entry, with
    // only closers between: r without scanning; false otherwise.
    bool AppendAfterCurrent(Channel& c, const Components& key, Found& r);
    bool LeafSearch(std::uint32_t b, const Components& key, Found& r,
                    const LeafStart* from = nullptr);
    Pos StartAt(std::uint32_t block, int pos);
    std::uint16_t LastChild(std::uint32_t b);
    std::uint16_t ChildBefore(const Pos& ps, std::uint16_t c);
    Components PathAt(std::uint32_t b, int p);
    // The key of block b's separator. For a closer as first own entry the
    // form is the one that is right, or the one asked for.
    enum class CloserForm { Right, Short, Long };
    Components SeparatorKey(std::uint32_t b, CloserForm form = CloserForm::Right);
    bool CloserNeedsLongForm(std::uint32_t b, std::size_t depth);
    bool HasSeparatorFor(const Components& key, int h, std::uint32_t b);
    Found SearchSeparator(const Components& key, int h);
    void TidyCloserSeparators();
    bool LooksInUse(std::uint32_t n);

    // Changing.
    Spot InsertBytes(std::uint32_t b, int p, std::string_view bytes);
    void RenewCloserSeparator(std::uint32_t b, int p, std::string_view bytes);
    void Place(std::uint32_t b, int p, std::string_view bytes);
    std::uint32_t SplitBlock(std::uint32_t& b, int p);
    std::uint32_t EmptyAfter(std::uint32_t b, std::string_view header);
    std::uint32_t GrowRoot();
    void PostSeparator(std::uint32_t b);
    void RemoveSeparator(std::uint32_t b);
    bool DeleteRange(std::uint32_t b, int a, int e, bool parentUpdate);
    void DeleteKeyAt(const Pos& leaf);
    void DeleteLevel(const Components& key);
    void FreeBlock(std::uint32_t b);
    void FreeRun(std::uint32_t s, std::uint32_t e);
    std::uint32_t AllocateBlock();
    void TidyIndexLevel(std::uint32_t b, int q);

    // Operations on a located channel.
    bool Get(Channel& c, const Components& key, bool& isLevel, int max, std::string* value);
    void Put(Channel& c, const Components& key, bool levelMarker, const std::string& value);
    void Delete(Channel& c, const Components& key);
    // The next (previous) entry of c's level; false at the level's end
    // (start), where out is left unspecified.
    bool StepNext(Channel& c, Stepped& out);
    void StartStep(Channel& c, Pos& ps);
    void ReadStep(Pos& ps, Stepped& out);
    bool StepPrev(Channel& c, Stepped& out);
    void SetCurrent(Channel& c, const Pos& ps, bool found, bool inLevel = false);
    // c's current entry := the entry a step reached in c's own level.
    static void SetStepped(Channel& c, const Stepped& s) {
        c.inLevel = true;
        c.keyKnown = false;
        c.curBlock = s.block;
        c.curPos = s.cur;
        c.cur = s.kind == fmt::OpenerEntry ? EntryKind::Level : EntryKind::Key;
        c.nextPos = s.after;
    }
    // Opens newCh on the level whose entries begin at pos of c's current block.
    void OpenAt(const Channel& c, const Components& path, int pos, int newCh);
    // The same for the level named `comp` of c's own level (c.path plus comp),
    // building the path in the new slot; the component must fit the path.
    void OpenBelow(const Channel& c, std::string_view comp, int pos, int newCh);
    // key := the entry's component as a one-component key, cut to keyMax;
    // value (when given) := its value cut to valueMax.
    static void Report(const Stepped& s, int keyMax, std::string& key, int valueMax,
                       std::string* value);
    void MergeStep(std::uint32_t a, std::uint32_t b);
    int Compress();
    std::uint32_t PrevOf(std::uint32_t b);
    std::uint32_t NextOf(std::uint32_t b);
    std::vector<int> relocate_;
    std::vector<fmt::Entry> prevList_;

    FileSystem& files_;
    StoreEvents& events_;
    BlockCache cache_;
    std::array<Channel, ChannelSlots> channels_;
    int highest_ = 0;
    std::uint64_t open_ = 0;  // bit ch: slot ch is open
    static_assert(ChannelSlots <= 64);
    std::uint32_t nextFileId_ = 1;
    StoreFile* file_ = nullptr;  // file of the operation in progress
    bool softFail_ = false;
    std::uint64_t steps_ = 0, stepLimit_ = 0;

    // Transaction state: the first image of every block the change wrote.
    // An image may be partial: the header and the bytes [from, to) only,
    // when the one write so far changed nothing else (Place); the rest is
    // then the buffer's own, unchanged, and is copied in before anything can
    // change it or the cache can give the buffer up (CompletePartials).
    static constexpr int HeaderBytes = 10;
    struct Undo {
        // The image is copied in, never zeroed first.
        Undo(std::uint32_t n, const std::uint8_t* data) : block(n) {
            std::memcpy(image.data(), data, BlockSize);
        }
        Undo(std::uint32_t n, const std::uint8_t* data, int first, int end)
            : block(n), from(static_cast<std::uint16_t>(first)), to(static_cast<std::uint16_t>(end)) {
            std::memcpy(image.data(), data, HeaderBytes);
            std::memcpy(image.data() + first, data + first, static_cast<std::size_t>(end - first));
        }
        bool partial() const { return from > HeaderBytes || to < BlockSize; }
        // Also the bytes [first, end), from the block as it still is there
        // (bytes outside [from, to) have not changed since it was saved).
        void widen(const std::uint8_t* data, int first, int end) {
            if (first < from) {
                std::memcpy(image.data() + first, data + first, static_cast<std::size_t>(from - first));
                from = static_cast<std::uint16_t>(first);
            }
            if (end > to) {
                std::memcpy(image.data() + to, data + to, static_cast<std::size_t>(end - to));
                to = static_cast<std::uint16_t>(end);
            }
        }
        // The bytes not saved yet, from the block as it still is there.
        void complete(const std::uint8_t* data) {
            std::memcpy(image.data() + HeaderBytes, data + HeaderBytes,
                        static_cast<std::size_t>(from - HeaderBytes));
            std::memcpy(image.data() + to, data + to, static_cast<std::size_t>(BlockSize - to));
            from = HeaderBytes;
            to = BlockSize;
        }
        std::uint32_t block;
        std::uint16_t from = HeaderBytes, to = BlockSize;
        std::array<std::uint8_t, BlockSize> image;
    };
    bool Saved(std::uint32_t n) const;
    // Records that block n's first image (the last in undo_) came from buffer b.
    void NoteSaved(std::uint32_t n, BlockCache::Buffer* b);
    // W for a write that changes only the bytes [from, to) of block n and
    // its header: a first image of those alone.
    std::uint8_t* WRange(std::uint32_t n, int from, int to);
    // Completes every partial image; run before any block is written but
    // through WRange and before the cache may give up a buffer (a miss).
    void CompletePartials();
    int partials_ = 0;  // partial images in undo_
    bool txn_ = false;
    std::vector<Undo> undo_;
    // undo_'s blocks in order, with the buffer that held each when it was saved.
    struct Saving {
        std::uint32_t block;
        BlockCache::Buffer* buffer;
    };
    std::vector<Saving> undoBlocks_;
    std::unordered_set<std::uint32_t> undoIndex_;  // filled once undo_ grows large
    std::uint64_t marked_ = 0;                     // channel slots saved in marks_ (Keep)
    std::vector<std::uint32_t> grownInTxn_;
    std::array<ChannelMark, ChannelSlots> marks_{};
    std::uint32_t blocksAtBegin_ = 0;

    // Channel numbers.
    std::array<bool, ChannelSlots> allocated_{};
    int nextAlloc_ = FirstDynamicChannel;
};

}  // namespace vellumar
