// The test implementation of the file system, beside HostFileSystem: block
// files kept in memory by name, so that a file closed and opened again gives
// its blocks back. It touches no disk and has no directories. For the faults
// a test needs it can refuse to let files grow, fail the reads of chosen
// blocks and run a hook whenever a file is opened; it counts reads and
// commits so a test can see what the store did.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vellumar {

class MemoryFileSystem : public FileSystem {
  public:
    using Block = std::array<std::uint8_t, BlockSize>;
    // One file's contents, shared by every BlockFile open on it.
    struct File {
        std::vector<Block> blocks;  // block n is blocks[n - 1]
        int commits = 0;
        bool readOnly = false;  // opens for reading only: every write fails
        bool refused = false;   // exists but may not be opened (Refused)
    };

    // The files by name as given; tests may read, change or add them.
    std::map<std::string, std::shared_ptr<File>> files;
    // Writes that may still extend a file (any file); -1 for no limit. A write
    // refused for this gives NoSpace and counts in growthRefusals.
    long growthsLeft = -1;
    int growthRefusals = 0;
    std::set<std::string> growthExempt;  // names of files the growth limit leaves alone
    std::set<std::uint32_t> badReads;    // block numbers whose reads fail, in every file
    std::map<std::uint32_t, int> reads;  // block number -> reads asked for, in every file
    // Files read ahead (readAhead) while set; off, they read block by block
    // only. Every block read ahead counts in `reads` and in readAheadCalls;
    // a bad read ends the run of blocks before it.
    bool readAhead = false;
    int readAheadCalls = 0;
    std::function<void()> onOpen;        // runs first in every openBlockFile
    // Every write (a rewrite of an existing block as well as growth) fails
    // with NoSpace while set, as on a full disk or under a file-size limit;
    // counted in writeFailures.
    bool failWrites = false;
    int writeFailures = 0;
    bool failCommits = false;  // commit fails with NoSpace while set

    // Opens a file created before: InvalidName for an empty name, NotFound
    // for one never created, Refused for one marked refused; a file marked
    // readOnly opens with readOnly() true (reopenForWriting succeeds once the
    // mark is cleared). Reads past the end fail with NotFound; a write
    // may extend the file by exactly one block (a write further out gives
    // NoSpace); commit counts in the file's commits.
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override;
    // Creates an empty file, replacing one of that name; InvalidName for an
    // empty name or one holding a wildcard ('?' or '*').
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override;
    // True when the file exists and holds at least one block.
    bool fileExists(const std::string& name, FileStatus& status) override;
    // Forgets the file; open BlockFiles on it keep their blocks.
    bool removeFile(const std::string& name) override;
    // Drive c, its root the current directory; every change of drive or
    // directory succeeds and changes nothing, and a search finds nothing.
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
    // There are no device errors to hand on.
    void setDeviceErrorHandler(DeviceErrorHandler*) override {}
};

}  // namespace vellumar
