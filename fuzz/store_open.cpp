// Fuzz target: arbitrary bytes as the image of a store file, opened by the
// store and worked on. The store must never crash, hang, leak or touch memory
// out of bounds: damage is reported through the events (which all unwind with
// Abort here) and the command is abandoned. The session walks the whole key
// space (bounded), changes a few keys, walks again and closes the file; the
// disk lets the file grow by only a few blocks, so changes may meet a full
// disk and start compression. When the image was a sound store to begin
// with, it must still be sound after the session, whatever was abandoned, once
// opening has undone what the session left unfinished.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "platform/recovery.h"
#include "store/journal.h"
#include "store/structure_check.h"
#include "store/keyed_store.h"
#include "store/key.h"
#include "support/store_doubles.h"

namespace {

using namespace vellumar;

constexpr std::uint32_t MaxImageBlocks = 128;
constexpr std::uint32_t GrowthAllowed = 6;
constexpr int WalkBudget = 4000;  // entries visited per walk
constexpr int MaxDepth = 8;       // nested levels opened, channels 21..28

// One disk with one file, the image, which may grow by only a few blocks.
// A partial last block of the input is filled up with zeros.
class FuzzDisk {
  public:
    static constexpr const char* FileName = "fuzz.db";

    FuzzDisk(const std::uint8_t* data, std::size_t size) {
        std::uint32_t blocks = static_cast<std::uint32_t>((size + BlockSize - 1) / BlockSize);
        blocks = std::min(blocks, MaxImageBlocks);
        auto image = std::make_shared<MemoryFileSystem::File>();
        for (std::uint32_t n = 1; n <= blocks; ++n) {
            const std::size_t from = static_cast<std::size_t>(n - 1) * BlockSize;
            image->blocks.emplace_back();
            std::copy_n(data + from, std::min<std::size_t>(BlockSize, size - from),
                        image->blocks.back().begin());
        }
        files.files[FileName] = std::move(image);
        files.growthsLeft = GrowthAllowed;
    }
    MemoryFileSystem files;
};

// Walks the level of channel ch and every level below it, forwards, and the
// top level backwards too; remembers the first key it met at the top. A
// channel opened on a level starts before its first entry; the top level is
// put there with a lookup of (0x00) (not StoreSeekFirst, which refuses a
// level that holds a counter (0)).
struct Walker {
    explicit Walker(KeyedStore& s) : store(s) {}
    KeyedStore& store;
    int budget = WalkBudget;
    std::string firstKey;

    void walk(int ch, int depth) {
        std::string key, value;
        if (depth == 0) store.StoreGet(ch, Key().add(0), 0, value);
        while (budget-- > 0 && store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value)) {
            if (depth == 0 && firstKey.empty()) firstKey = key;
            if (store.CurrentKind(ch) != EntryKind::Level || depth >= MaxDepth) continue;
            const int inner = FirstDynamicChannel + depth;
            store.StoreOpenHere(ch, inner);
            try {
                walk(inner, depth + 1);
            } catch (Abort&) {
                store.StoreClose(inner);
                throw;
            }
            store.StoreClose(inner);
        }
        if (depth > 0) return;
        store.StoreGet(ch, Key().add(0xFF), 0, value);
        while (budget-- > 0 && store.StorePrev(ch, MaxKeyLength, key, MaxValueLength, value)) {
        }
    }
};

// Runs one step of the session; an abandoned step leaves the store usable.
template <class Step>
void Attempt(Step step) {
    try {
        step();
    } catch (Abort&) {
        // The command is abandoned, as at the program's recovery points.
    }
}

void Session(KeyedStore& store) {
    const int db = DatabaseChannel;
    Walker walker(store);
    Attempt([&] { walker.walk(db, 0); });
    Attempt([&] {
        store.StorePut(db, Key().add(3).add(5), std::string(40, 'v'));
        for (int i = 0; i < 24; ++i) {
            store.StorePut(db, Key().add(200).addWord(static_cast<std::uint16_t>(i * 37)),
                           std::string(static_cast<std::size_t>(i * 10), 'w'));
        }
    });
    Attempt([&] {
        if (!walker.firstKey.empty()) {
            store.StorePut(db, Key(walker.firstKey).add("x"), "inside");
        }
    });
    Attempt([&] { store.StoreDelete(db, Key().add(200).addWord(37 * 5)); });
    Attempt([&] {
        if (!walker.firstKey.empty()) store.StoreDelete(db, walker.firstKey);
    });
    Attempt([&] { store.StorePut(db, Key().add(7).level(), {}); });
    walker.budget = WalkBudget;
    Attempt([&] { walker.walk(db, 0); });
}

// Whether the image is a sound store as opening finds it: changes a session
// left unfinished (writes the user gave up on at a full disk, say) are first
// undone from the journal, and the empty blocks a refused growth left past
// the committed end are cut, as the program and the checking tool do.
bool Sound(FuzzDisk& disk) {
    FileStatus status = FileStatus::Ok;
    const std::unique_ptr<BlockFile> file = disk.files.openBlockFile(FuzzDisk::FileName, status);
    if (!file) return false;
    const JournalRecovery recovery = RecoverJournal(disk.files, *file, FuzzDisk::FileName);
    if (recovery == JournalRecovery::Failed || recovery == JournalRecovery::NeedsWrite) return false;
    return CheckStore(*file).ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDisk disk(data, size);
    const bool soundBefore = Sound(disk);
    {
        // Every reporter gives up on the command; a full disk is answered "compress".
        vellumar::testing::RecordingEvents events;
        events.abortOnErrorInFile = true;
        KeyedStore store(disk.files, events, KeyedStore::MinBuffers);
        bool open = false;
        Attempt([&] { open = store.StoreOpen(DatabaseChannel, FuzzDisk::FileName); });
        if (!open) return 0;
        Session(store);
        Attempt([&] { store.StoreClose(DatabaseChannel); });
    }
    // A sound store stays sound through any session.
    if (soundBefore && !Sound(disk)) std::abort();
    return 0;
}
