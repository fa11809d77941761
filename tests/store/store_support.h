// Test support for the store: an in-memory file system whose files can be
// told to refuse growth or fail reads, StoreEvents that record what the store
// reported, and a structure checker that judges a store's blocks on their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include "platform/source_location.h"
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/recovery.h"
#include "store/hbam.h"
#include "store/store_events.h"

namespace vellumar::testing {

using Block = std::array<std::uint8_t, BlockSize>;

class MemoryFileSystem : public FileSystem {
  public:
    struct Disk {
        std::vector<Block> blocks;
        int commits = 0;
    };
    std::map<std::string, std::shared_ptr<Disk>> files;
    long growthsLeft = -1;             // writes that extend a file still allowed; -1 unlimited
    std::set<std::uint32_t> badReads;  // block numbers whose reads fail
    int growthRefusals = 0;
    std::map<std::uint32_t, int> reads;  // block number -> reads from disk
    std::function<void()> onOpen;        // runs inside openBlockFile (e.g. a device error)

    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override;
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override;
    bool fileExists(const std::string& name, FileStatus& status) override;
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
};

// Reporters record and, where the interface says so, throw Abort.
class RecordingEvents : public StoreEvents {
  public:
    int busyOn = 0, busyOff = 0;
    bool busyNow = false;
    int errorsInFile = 0, damaged = 0, tooMany = 0, internal = 0, lastInternal = 0;
    int askCompress = 0, compressDone = 0, compressFailures = 0;
    bool abortOnErrorInFile = false;
    std::vector<SourceLocation> sites;  // the places named by located reports
    bool soft = false, critical = false;
    int keyAfterPolls = -1;  // keyWaiting turns true after this many polls; -1 never
    int polls = 0;

    void busy(bool on) override {
        (on ? busyOn : busyOff)++;
        busyNow = on;
    }
    void errorInFile() override {
        ++errorsInFile;
        if (abortOnErrorInFile) throw Abort{};
    }
    void errorInFileAt(const SourceLocation& where) override {
        sites.push_back(where);
        errorInFile();
    }
    void internalErrorAt(int code, const SourceLocation& where) override {
        sites.push_back(where);
        internalError(code);
    }
    [[noreturn]] void fileDamaged() override {
        ++damaged;
        throw Abort{};
    }
    [[noreturn]] void tooManyFiles() override {
        ++tooMany;
        throw Abort{};
    }
    [[noreturn]] void internalError(int code) override {
        ++internal;
        lastInternal = code;
        throw Abort{};
    }
    void diskFullAskCompress() override { ++askCompress; }
    void diskFullDone() override { ++compressDone; }
    [[noreturn]] void compressFailed() override {
        ++compressFailures;
        throw Abort{};
    }
    bool setSoftFail(bool on) override {
        bool previous = soft;
        soft = on;
        return previous;
    }
    bool takeCriticalErrorSeen() override {
        bool seen = critical;
        critical = false;
        return seen;
    }
    bool keyWaiting() override { return keyAfterPolls >= 0 && ++polls > keyAfterPolls; }
};

// Bytes helpers.
std::string Bytes(std::initializer_list<int> bytes);
std::string AreaOf(const Block& b, int from, int to);  // entry-area positions from..to
int WordAt(const Block& b, int offset);

// All blocks of the channel's file as the store sees them (through the cache).
std::vector<Block> ReadAll(KeyedStore& store, int ch);

// Checks every structural rule of the store; returns "" when sound, else the
// first fault found.
std::string CheckStructure(KeyedStore& store, int ch);

// The key space in document order: (full key, value), a level as its key
// followed by the level marker with an empty value. The signature is left out.
std::vector<std::pair<std::string, std::string>> Flatten(KeyedStore& store, int ch);

}  // namespace vellumar::testing
