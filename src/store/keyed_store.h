// The keyed store (HBAM, with FPIDS channel numbers and the SHOWBUSY mark).
//
// A store file holds one ordered, nested key space of tuple keys (see key.h),
// kept as a document of entries cut into 512-byte leaf blocks under a B-tree
// of index blocks, read and written block by block through one shared block
// cache. The rest of the program reaches it through channels: small numbers
// 0..60, each naming an open level of a file and a current entry there.
// Channel 1 is the open database's top level, 11..19 are fixed channels of
// the browse and layout code, 21..60 are handed out by ChannelAlloc.
//
// Promises. Every open channel stays on the same entry while other entries
// move. A change either completes or, when the disk (or the 65,535-block cap)
// cannot supply the blocks it needs and compression frees too little, aborts
// with the file unchanged. Damage met in a file is reported through
// StoreEvents (fileDamaged / errorInFile) and aborts the command; it never
// crashes, loops or writes outside a buffer. Reporters throw vellumar::Abort;
// the store stays consistent when they do. A block write or commit that fails
// is never taken for success: the block stays dirty in the cache and the
// failure is shown at the end of the operation ("PC-DOS error: Write fault.",
// Enter writes again, Esc abandons the command).
//
// Location codes: every operation takes the place it is called from (left to
// its default). The outermost store operation in progress names the place
// that "Error in file" and internal errors report (StoreEvents::errorInFileAt,
// internalErrorAt); operations the store runs inside it do not replace it.
//
// Values: a value longer than the capacity the caller passes is cut to that
// capacity. An empty value does not carry the entry's kind in its bytes: ask
// CurrentKind(channel) after StoreGet/StoreNext/StorePrev (Key for a plain
// key, Level for a level).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/source_location.h"

#include "platform/files.h"
#include "store/key.h"
#include "store/store_events.h"

namespace vellumar {

inline constexpr int ChannelSlots = 61;
inline constexpr int DatabaseChannel = 1;
inline constexpr int FirstFixedChannel = 11;
inline constexpr int LastFixedChannel = 19;
inline constexpr int FirstDynamicChannel = 21;
inline constexpr int LastDynamicChannel = 60;

// Kind of a channel's current entry.
enum class EntryKind : std::uint8_t { None = 0, Key = 1, Level = 2, Closer = 3 };

// StoreError values set by StoreCreate and StoreOpen (7 and 8 belong to the catalogue and
// start-up).
enum StoreErrorValue : std::uint8_t {
    StoreOk = 0,
    StoreCancelled = 1,
    StoreInvalidName = 2,
    StoreNotCreated = 3,
    StoreNotFound = 4,
    StoreNotAStore = 5,
    StoreOtherVersion = 6,
    // 7, 8 and 9 belong to the catalogue and start-up.
    StoreRefused = 10,  // the file exists but may not be opened
    // Its journal holds unfinished changes, and the file may not be written
    // to return it to its last saved state.
    StoreNeedsRecovery = 11,
};

class StoreEngine;

// An entry StoreWalk hands over. The views point into the store's cached
// block and are valid only during the call that receives them.
struct WalkEntry {
    int depth = 0;  // 0: an entry of the channel's level; d + 1: inside the last level at d
    EntryKind kind = EntryKind::None;  // Key or Level
    std::string_view key;              // the component as a one-component key
    std::string_view value;            // empty for a level
};

// What StoreWalk calls for each entry: true goes on, false stops the walk.
// It refers to the callable it is made from (no copy, no allocation).
class WalkVisitor {
  public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, WalkVisitor>>>
    WalkVisitor(F&& f)  // NOLINT: made implicitly from a lambda at the call
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, const WalkEntry& e) -> bool {
              return (*static_cast<std::remove_reference_t<F>*>(o))(e);
          }) {}
    bool operator()(const WalkEntry& e) const { return call_(object_, e); }

  private:
    void* object_;
    bool (*call_)(void*, const WalkEntry&);
};

class KeyedStore {
  public:
    static constexpr int MinBuffers = 11;
    static constexpr int DefaultBuffers = 4096;

    // Builds the channel table and a block cache of `buffers` buffers (at
    // least 11; fewer is raised to 11).
    KeyedStore(FileSystem& files, StoreEvents& events, int buffers = DefaultBuffers);
    ~KeyedStore();
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;

    // Empties the channel table and rebuilds the cache (all buffers unattached).
    // Files still open are forgotten without writing.
    void StoreInit(SourceLocation where = SourceLocation::current());

    // Creates (replacing) the file with a new empty store and opens channel ch
    // on its top level. False with StoreErrorCode() 1, 2 or 3 on failure.
    bool StoreCreate(int ch, const std::string& name,
                     SourceLocation where = SourceLocation::current());
    // Opens an existing store file on channel ch after checking its first two
    // blocks. False with StoreErrorCode() 1, 4, 5 or 6 on failure.
    bool StoreOpen(int ch, const std::string& name,
                   SourceLocation where = SourceLocation::current());
    // Frees the slot; for a file channel first writes every dirty block of the
    // file, forgets its cached blocks and closes it.
    void StoreClose(int ch, SourceLocation where = SourceLocation::current());

    // Exact lookup relative to the channel's level. Found: value := the stored
    // value cut to `max` bytes, current entry := it. Missing: value empty,
    // current entry := the gap where the key would go.
    bool StoreGet(int ch, const std::string& key, int max, std::string& value,
                  SourceLocation where = SourceLocation::current());
    // Inserts or replaces. Missing levels on the way are created. A key ending
    // with the level marker stores an (emptied) level; the value is ignored.
    void StorePut(int ch, const std::string& key, const std::string& value,
                  SourceLocation where = SourceLocation::current());
    // Removes the entry with everything below it; a missing key is ignored.
    // The current entry becomes the gap where it was.
    void StoreDelete(int ch, const std::string& key,
                     SourceLocation where = SourceLocation::current());
    // Steps to the next entry of the channel's level (over the inside of a
    // current level); key := its component as a one-component key, value as
    // in StoreGet. At the level's end: false, channel unchanged.
    bool StoreNext(int ch, int keyMax, std::string& key, int valueMax, std::string& value,
                   SourceLocation where = SourceLocation::current());
    // StoreNext over the rest of the channel's level in one operation, for
    // reading many entries: each entry after the current one is handed to
    // visit in order, with, when `nested`, the entries inside each level
    // after it (one depth deeper). Nothing is copied: the views are valid
    // only while visit runs, and visit must not call the store. Stops at
    // the level's end or when visit returns false; the channel is left on
    // the last entry of its own level handed over (the one holding the entry
    // it stopped in), as StoreNext would have left it. Returns the number of
    // entries handed over.
    long StoreWalk(int ch, bool nested, WalkVisitor visit,
                   SourceLocation where = SourceLocation::current());
    // Steps to the previous entry of the level; false at the level's start.
    bool StorePrev(int ch, int keyMax, std::string& key, int valueMax, std::string& value,
                   SourceLocation where = SourceLocation::current());
    // Leaves the channel before the level's first entry (entries with an
    // empty component stay before it). An entry (0x00) is "Error in file".
    void StoreSeekFirst(int ch, SourceLocation where = SourceLocation::current());
    // Leaves the channel after the level's last entry (a component (0xFF ..)
    // longer than one byte stays behind it). An entry (0xFF) is "Error in file".
    void StoreSeekLast(int ch, SourceLocation where = SourceLocation::current());
    bool StoreExists(int ch, const std::string& key,
                     SourceLocation where = SourceLocation::current());
    // StorePut with an empty value.
    void StoreMark(int ch, const std::string& key,
                   SourceLocation where = SourceLocation::current());
    bool StoreNextKey(int ch, int keyMax, std::string& key,
                      SourceLocation where = SourceLocation::current());
    bool StorePrevKey(int ch, int keyMax, std::string& key,
                      SourceLocation where = SourceLocation::current());

    // Opens newCh on the level that is ch's current entry. When the current
    // entry is no level: "Error in file", and the command is abandoned.
    void StoreOpenHere(int ch, int newCh,
                       SourceLocation where = SourceLocation::current());
    // Copies ch's slot into newCh (the copy is a level channel).
    void StoreDupChannel(int ch, int newCh,
                         SourceLocation where = SourceLocation::current());
    // Finds the key and opens newCh on it; ch's current entry becomes the key.
    // Absent (or no level): "Error in file", and the command is abandoned.
    void StoreOpenLevel(int ch, const std::string& key, int newCh,
                        SourceLocation where = SourceLocation::current());
    // StoreMark of the key as a level, then StoreOpenHere.
    void StoreCreateLevel(int ch, const std::string& key, int newCh,
                          SourceLocation where = SourceLocation::current());
    // StoreNextKey, and when it succeeds StoreOpenHere on newCh.
    bool StoreNextOpen(int ch, int keyMax, std::string& key, int newCh,
                       SourceLocation where = SourceLocation::current());

    // Writes every dirty block and commits every file that has grown.
    void StoreFlushAll(SourceLocation where = SourceLocation::current());
    // The same, but stops as soon as a key press is waiting (keyWaiting := true).
    void StoreIdleFlush(bool& keyWaiting,
                        SourceLocation where = SourceLocation::current());

    // Keys (full key bytes) whose changes may stay in the cache of a file
    // that could only be opened for reading (settings, found set, sort tree,
    // ...); they are dropped when it closes. Changing any other key of such a
    // file shows "Remove the write protect tab." (Enter tries to open the file
    // for writing again, Esc abandons the command). Unset: every change asks.
    void SetCacheOnlyKeys(std::function<bool(std::string_view key)> cacheOnly);
    // True once a file was closed with blocks that could not be written (the
    // user gave up at "PC-DOS error: Write fault."), or while dirty blocks of
    // a file that may be written are still in the cache.
    bool StoreWritesLost() const;

    // True when the last StoreOpen found unfinished changes in the file's
    // journal and returned the file to its last saved state.
    bool StoreRolledBack() const;

    // The StoreError byte.
    std::uint8_t StoreErrorCode() const;
    void SetStoreErrorCode(std::uint8_t code);

    // A count that moves on with every change a store operation may have made
    // to what any open file holds (put, delete, create, open, close): equal
    // counts mean the keys and values read before are still there.
    std::uint64_t StoreChangeCount() const;

    // Kind of the channel's current entry (None for a gap).
    EntryKind CurrentKind(int ch) const;
    // True when the slot is in use.
    bool ChannelOpen(int ch) const;
    // Status of the last file operation of the channel's file (Ok when free).
    FileStatus StoreFileStatus(int ch) const;

    // Channel numbers 21..60.
    void ChannelsReset(SourceLocation where = SourceLocation::current());
    // Hands out the next free number round-robin; none free: "Too many files
    // are open.  Press Esc." (aborts).
    void ChannelAlloc(int& ch, SourceLocation where = SourceLocation::current());
    // Gives a number back; outside 21..60 is an internal error.
    void ChannelFree(int ch, SourceLocation where = SourceLocation::current());
    // ChannelAlloc and the operation on the new number; when the operation is
    // abandoned the number is given back.
    void OpenHereNew(int ch, int& newCh,
                     SourceLocation where = SourceLocation::current());
    void OpenLevelNew(int ch, const std::string& key, int& newCh,
                      SourceLocation where = SourceLocation::current());
    void CreateLevelNew(int ch, const std::string& key, int& newCh,
                        SourceLocation where = SourceLocation::current());
    void DupChannelNew(int ch, int& newCh,
                       SourceLocation where = SourceLocation::current());
    // StoreClose, then ChannelFree.
    void CloseChannel(int ch, SourceLocation where = SourceLocation::current());
    int ChannelsInUse() const;
    int ChannelPeak() const;

    // For structure tools: the number of blocks of the channel's file and a copy
    // of block n as the cache holds it (false when n is outside the file).
    std::uint32_t StoreBlockCount(int ch,
                                  SourceLocation where = SourceLocation::current());
    bool StoreReadBlock(int ch, std::uint32_t n, std::uint8_t* out,
                        SourceLocation where = SourceLocation::current());

    StoreEngine& engine() { return *engine_; }

  private:
    std::unique_ptr<StoreEngine> engine_;
};

}  // namespace vellumar
