// Fuzz target: arbitrary bytes as the image of a store file, opened by the
// store and worked on. The store must never crash, hang, leak or touch memory
// out of bounds: damage is reported through the events (which all unwind with
// Abort here) and the command is abandoned. The session walks the whole key
// space (bounded), changes a few keys, walks again and closes the file; the
// disk lets the file grow by only a few blocks, so changes may meet a full
// disk and start compression. When the image was a sound store to begin
// with, it must still be sound after the session, whatever was abandoned.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/recovery.h"
#include "store/check.h"
#include "store/hbam.h"
#include "store/key.h"
#include "store/store_events.h"

namespace {

using namespace vellumar;

constexpr std::uint32_t MaxImageBlocks = 128;
constexpr std::uint32_t GrowthAllowed = 6;
constexpr int WalkBudget = 4000;  // entries visited per walk
constexpr int MaxDepth = 8;       // nested levels opened, channels 21..28

// One disk with one file; the file may not grow past its limit.
class FuzzDisk {
  public:
    FuzzDisk(const std::uint8_t* data, std::size_t size) {
        std::uint32_t blocks = static_cast<std::uint32_t>((size + BlockSize - 1) / BlockSize);
        blocks = std::min(blocks, MaxImageBlocks);
        for (std::uint32_t n = 1; n <= blocks; ++n) {
            std::uint8_t block[BlockSize] = {};
            const std::size_t from = static_cast<std::size_t>(n - 1) * BlockSize;
            std::copy_n(data + from, std::min<std::size_t>(BlockSize, size - from), block);
            image.writeBlock(n, block);
        }
        limit = blocks + GrowthAllowed;
    }
    MemoryBlockFile image{"fuzz.db"};
    std::uint32_t limit = 0;
};

class DiskFile : public BlockFile {
  public:
    explicit DiskFile(FuzzDisk& disk) : disk_(disk) {}
    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        return disk_.image.readBlock(n, buf);
    }
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        if (n > disk_.limit) return FileStatus::NoSpace;
        return disk_.image.writeBlock(n, buf);
    }
    std::uint32_t blockCount() override { return disk_.image.blockCount(); }
    FileStatus commit() override { return FileStatus::Ok; }
    const std::string& name() const override { return disk_.image.name(); }

  private:
    FuzzDisk& disk_;
};

class FuzzFiles : public FileSystem {
  public:
    explicit FuzzFiles(FuzzDisk& disk) : disk_(disk) {}
    std::unique_ptr<BlockFile> openBlockFile(const std::string&, FileStatus& status) override {
        status = FileStatus::Ok;
        return std::make_unique<DiskFile>(disk_);
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string&, FileStatus& status) override {
        status = FileStatus::NoSpace;
        return nullptr;
    }
    bool fileExists(const std::string&, FileStatus& status) override {
        status = FileStatus::Ok;
        return true;
    }
    char currentDrive() override { return 'c'; }
    bool selectDrive(char) override { return true; }
    bool currentDirectory(char, std::string& path) override {
        path.clear();
        return true;
    }
    bool changeDirectory(const std::string&) override { return true; }
    std::vector<DirEntry> search(const std::string&, FileStatus& status) override {
        status = FileStatus::Ok;
        return {};
    }
    void setDeviceErrorHandler(DeviceErrorHandler*) override {}

  private:
    FuzzDisk& disk_;
};

// Every reporter gives up on the command; a full disk is answered "compress".
class AbortingEvents : public StoreEvents {
  public:
    void busy(bool) override {}
    void errorInFile() override { throw Abort{}; }
    [[noreturn]] void fileDamaged() override { throw Abort{}; }
    [[noreturn]] void tooManyFiles() override { throw Abort{}; }
    [[noreturn]] void internalError(int) override { throw Abort{}; }
    void diskFullAskCompress() override {}
    void diskFullDone() override {}
    [[noreturn]] void compressFailed() override { throw Abort{}; }
    bool setSoftFail(bool on) override {
        const bool previous = soft_;
        soft_ = on;
        return previous;
    }
    bool takeCriticalErrorSeen() override { return false; }
    bool keyWaiting() override { return false; }

  private:
    bool soft_ = false;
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

bool Sound(FuzzDisk& disk) {
    return CheckStore(disk.image).ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzDisk disk(data, size);
    const bool soundBefore = Sound(disk);
    {
        FuzzFiles files(disk);
        AbortingEvents events;
        KeyedStore store(files, events, KeyedStore::MinBuffers);
        bool open = false;
        Attempt([&] { open = store.StoreOpen(DatabaseChannel, "fuzz.db"); });
        if (!open) return 0;
        Session(store);
        Attempt([&] { store.StoreClose(DatabaseChannel); });
    }
    // A sound store stays sound through any session.
    if (soundBefore && !Sound(disk)) std::abort();
    return 0;
}
