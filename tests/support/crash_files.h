// A file system for crash tests: files kept in a MemoryFileSystem (what the
// program sees), every block file wrapped so that the test can take what
// "the disk" would hold if the program were stopped at a chosen write.
//
// Stop points count the changing operations of every file (block writes,
// truncations, creations and removals) from 1. With stopAt = N, the disk as
// it was just before operation N is kept in `disk` (mode Stop: a kill, where
// every write already made survives), or as of each file's last sync (mode
// PowerCut: every write not yet synced is dropped; a file never synced is
// gone). The program itself runs on undisturbed, so the test can finish its
// workload and look at `disk` afterwards.
//
// Write faults: from operation failFrom on, failCount block writes fail with
// NoSpace (-1: all of them until failFrom is reset), or with growthOnly only
// those that would extend a file, as on a full disk.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_files.h"

namespace vellumar::testing {

class CrashFileSystem : public FileSystem {
  public:
    using Blocks = std::vector<MemoryFileSystem::Block>;
    enum class Mode { Stop, PowerCut };

    MemoryFileSystem mem;
    Mode mode = Mode::Stop;
    long stopAt = -1;  // the first operation that does not reach the disk; -1 never
    bool stopped = false;
    std::map<std::string, Blocks> disk;  // what survives the stop
    long operations = 0;                 // changing operations so far
    std::vector<std::string> operationFiles;  // the file of each operation, in order
    // (operations so far, file name) at every sync, in order.
    std::vector<std::pair<long, std::string>> syncsAt;

    long failFrom = -1;
    long failCount = -1;
    bool growthOnly = false;
    long failures = 0;

    std::unique_ptr<BlockFile> openBlockFile(const std::string& name,
                                             FileStatus& status) override {
        return Wrap(mem.openBlockFile(name, status), name);
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override {
        Operation(name);
        auto f = mem.createBlockFile(name, status);
        return Wrap(std::move(f), name);
    }
    bool fileExists(const std::string& name, FileStatus& status) override {
        return mem.fileExists(name, status);
    }
    bool removeFile(const std::string& name) override {
        if (mem.files.count(name) == 0) return false;
        // A removal is never synced: after a power cut the file is back as
        // it was last synced.
        Operation(name);
        return mem.removeFile(name);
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

    // A memory file system holding what the disk kept (the files as they are
    // now when no stop happened).
    MemoryFileSystem Survivor() const {
        MemoryFileSystem out;
        if (stopped) {
            for (const auto& [name, blocks] : disk) {
                auto f = std::make_shared<MemoryFileSystem::File>();
                f->blocks = blocks;
                out.files[name] = f;
            }
        } else {
            for (const auto& [name, file] : mem.files) {
                auto f = std::make_shared<MemoryFileSystem::File>();
                f->blocks = file->blocks;
                out.files[name] = f;
            }
        }
        return out;
    }

    // Records that the file was synced (its current contents survive a power cut).
    void Synced(const std::string& name) {
        syncsAt.emplace_back(operations, name);
        const auto it = mem.files.find(name);
        if (it != mem.files.end()) synced_[name] = it->second->blocks;
    }
    // True when this operation's write should fail.
    bool ShouldFail(bool grows) {
        if (failFrom < 0 || operations < failFrom) return false;
        if (growthOnly && !grows) return false;
        if (failCount >= 0 && failures >= failCount) return false;
        ++failures;
        return true;
    }
    // Counts one changing operation, taking the disk image at the stop point.
    void Operation(const std::string& name) {
        ++operations;
        operationFiles.push_back(name);
        if (stopped || stopAt < 0 || operations < stopAt) return;
        stopped = true;
        disk.clear();
        if (mode == Mode::Stop) {
            for (const auto& [name, file] : mem.files) disk[name] = file->blocks;
        } else {
            disk = synced_;
        }
    }

  private:
    class File : public BlockFile {
      public:
        File(CrashFileSystem& fs, std::unique_ptr<BlockFile> f, std::string name)
            : fs_(fs), f_(std::move(f)), name_(std::move(name)) {}
        FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
            return f_->readBlock(n, buf);
        }
        FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
            fs_.Operation(name_);
            if (fs_.ShouldFail(n > f_->blockCount())) return FileStatus::NoSpace;
            return f_->writeBlock(n, buf);
        }
        std::uint32_t blockCount() override { return f_->blockCount(); }
        FileStatus commit() override {
            const FileStatus s = f_->commit();
            if (s == FileStatus::Ok) fs_.Synced(name_);
            return s;
        }
        FileStatus truncate(std::uint32_t blocks) override {
            fs_.Operation(name_);
            return f_->truncate(blocks);
        }
        bool readOnly() const override { return f_->readOnly(); }
        bool reopenForWriting() override { return f_->reopenForWriting(); }
        const std::string& name() const override { return f_->name(); }

      private:
        CrashFileSystem& fs_;
        std::unique_ptr<BlockFile> f_;
        std::string name_;
    };

    std::unique_ptr<BlockFile> Wrap(std::unique_ptr<BlockFile> f, const std::string& name) {
        if (!f) return f;
        return std::make_unique<File>(*this, std::move(f), name);
    }

    std::map<std::string, Blocks> synced_;
};

}  // namespace vellumar::testing
