// What the benchmarks share: giving up with a message, store events for
// which a report ends the program (a run that meets one measures nothing
// worth having), a file system whose commits skip the disk flush, and the
// one line a compared job prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/recovery.h"
#include "store/store_events.h"

namespace vellumar::bench {

// Prints "program: what" on stderr and exits with status 1.
[[noreturn]] inline void BenchFail(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

// How the events answer the disk-full question.
enum class DiskFullAnswer {
    Fail,      // ends the program like every other report
    Abort,     // abandons the store operation (throws Abort)
    Compress,  // lets the store compress the file
};

// Every report ends the program with a message naming it, apart from the
// disk-full question, answered as diskFull says. The busy mark and the idle
// key poll do nothing.
class BenchEvents : public StoreEvents {
  public:
    explicit BenchEvents(const char* program) : program_(program) {}
    DiskFullAnswer diskFull = DiskFullAnswer::Fail;

    void busy(bool) override {}
    [[noreturn]] void errorInFile() override { BenchFail(program_, "Error in file"); }
    [[noreturn]] void fileDamaged() override { BenchFail(program_, "the file is damaged"); }
    [[noreturn]] void tooManyFiles() override { BenchFail(program_, "too many files are open"); }
    [[noreturn]] void internalError(int code) override {
        BenchFail(program_, "internal error " + std::to_string(code));
    }
    void diskFullAskCompress() override {
        if (diskFull == DiskFullAnswer::Abort) throw Abort{};
        if (diskFull == DiskFullAnswer::Fail) BenchFail(program_, "the file is full");
    }
    void diskFullDone() override {}
    [[noreturn]] void compressFailed() override {
        BenchFail(program_, "the file could not be compressed");
    }
    bool setSoftFail(bool) override { return false; }
    bool takeCriticalErrorSeen() override { return false; }
    bool keyWaiting() override { return false; }
    bool deviceError(int code) override {
        BenchFail(program_, "device error " + std::to_string(code));
    }
    [[noreturn]] void abandon() override { BenchFail(program_, "the command was abandoned"); }

  private:
    const char* program_;
};

// Prints one compared job: its name, our time, SQLite's time and the ratio
// ours / SQLite as N.NNx (times in the unit the header names).
inline void PrintJob(const std::string& name, double ours, double sqlite) {
    std::printf("%-26s %11.2f %11.2f %7.2fx\n", name.c_str(), ours, sqlite,
                sqlite > 0 ? ours / sqlite : 0.0);
}
inline void PrintJobHeader(const char* unit) {
    std::printf("%-26s %8s %-2s %8s %-2s %8s\n", "job", "ours", unit, "SQLite", unit, "ratio");
}

// Host files whose commit() returns at once: every block still goes to the
// operating system, but nothing waits for the disk. Pairs with SQLite's
// journal_mode=OFF and synchronous=OFF for the runs without durability.
class NoSyncFileSystem : public FileSystem {
  public:
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name,
                                             FileStatus& status) override {
        return Wrap(host_.openBlockFile(name, status));
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override {
        return Wrap(host_.createBlockFile(name, status));
    }
    bool fileExists(const std::string& name, FileStatus& status) override {
        return host_.fileExists(name, status);
    }
    bool removeFile(const std::string& name) override { return host_.removeFile(name); }
    char currentDrive() override { return host_.currentDrive(); }
    bool selectDrive(char letter) override { return host_.selectDrive(letter); }
    bool currentDirectory(char drive, std::string& path) override {
        return host_.currentDirectory(drive, path);
    }
    bool changeDirectory(const std::string& path) override { return host_.changeDirectory(path); }
    std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) override {
        return host_.search(pattern, status);
    }
    void setDeviceErrorHandler(DeviceErrorHandler* handler) override {
        host_.setDeviceErrorHandler(handler);
    }

  private:
    class File : public BlockFile {
      public:
        explicit File(std::unique_ptr<BlockFile> f) : f_(std::move(f)) {}
        FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
            return f_->readBlock(n, buf);
        }
        FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
            return f_->writeBlock(n, buf);
        }
        std::uint32_t blockCount() override { return f_->blockCount(); }
        FileStatus commit() override { return FileStatus::Ok; }
        FileStatus truncate(std::uint32_t blocks) override { return f_->truncate(blocks); }
        // Nothing is made durable, so the store keeps no journal either.
        bool durable() const override { return false; }
        const std::string& name() const override { return f_->name(); }

      private:
        std::unique_ptr<BlockFile> f_;
    };
    static std::unique_ptr<BlockFile> Wrap(std::unique_ptr<BlockFile> f) {
        if (!f) return f;
        return std::make_unique<File>(std::move(f));
    }
    HostFileSystem host_;
};

// The SQLite settings of a run without durability.
inline constexpr const char* SqliteNoSync = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF";

}  // namespace vellumar::bench
