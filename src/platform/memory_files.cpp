// Block files in memory: every open file of a name shares that name's blocks.
#include "platform/memory_files.h"

#include <algorithm>
#include <utility>

namespace vellumar {

namespace {

// A handle on one file. It shares ownership of the contents, so they outlive their entry in the
// map, but it holds the file system by plain reference, so that must outlive the handle.
class MemoryFile : public BlockFile {
  public:
    MemoryFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::File> file, std::string name)
        : fs_(fs), file_(std::move(file)), name_(std::move(name)) {}

    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        // Counted before the checks, so a failed read counts too.
        ++fs_.reads[n];
        // Blocks are numbered from 1; refusing 0 here keeps n - 1 from wrapping around.
        if (n < 1 || n > file_->blocks.size() || fs_.badReads.count(n)) return FileStatus::NotFound;
        std::copy(file_->blocks[n - 1].begin(), file_->blocks[n - 1].end(), buf);
        return FileStatus::Ok;
    }
    int readAhead(std::uint32_t n, int count, std::uint8_t* buf) override {
        if (!fs_.readAhead) return 0;
        // Goes up once a call, however many blocks the call gives.
        ++fs_.readAheadCalls;
        int got = 0;
        for (; got < count; ++got, ++n, buf += BlockSize) {
            // Ends the run at the first missing or bad block, which is not counted in reads. With
            // 5 blocks, n = 4 and count = 4 copy blocks 4 and 5 and return 2.
            if (n < 1 || n > file_->blocks.size() || fs_.badReads.count(n)) break;
            ++fs_.reads[n];
            std::copy(file_->blocks[n - 1].begin(), file_->blocks[n - 1].end(), buf);
        }
        return got;
    }
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        // Tested ahead of the simulated faults, so a write to a read-only handle leaves
        // writeFailures alone.
        if (readOnly_) return FileStatus::Cancelled;
        if (fs_.failWrites) {
            ++fs_.writeFailures;
            return FileStatus::NoSpace;
        }
        if (n < 1 || n > file_->blocks.size() + 1) return FileStatus::NoSpace;
        // Only a write just past the end grows the file: with 3 blocks, block 4 is appended and
        // block 5 was refused above. Rewriting blocks 1 to 3 uses up no growth.
        if (n == file_->blocks.size() + 1) {
            const bool limited = fs_.growthExempt.count(name_) == 0;
            if (limited && fs_.growthsLeft == 0) {
                ++fs_.growthRefusals;
                return FileStatus::NoSpace;
            }
            // A negative limit is not counted down, so it stays unlimited.
            if (limited && fs_.growthsLeft > 0) --fs_.growthsLeft;
            file_->blocks.emplace_back();
        }
        std::copy(buf, buf + BlockSize, file_->blocks[n - 1].begin());
        return FileStatus::Ok;
    }
    std::uint32_t blockCount() override { return static_cast<std::uint32_t>(file_->blocks.size()); }
    FileStatus commit() override {
        if (fs_.failCommits) return FileStatus::NoSpace;
        ++file_->commits;
        return FileStatus::Ok;
    }
    FileStatus truncate(std::uint32_t blocks) override {
        if (readOnly_) return FileStatus::Cancelled;
        if (fs_.failWrites) {
            ++fs_.writeFailures;
            return FileStatus::NoSpace;
        }
        // Only ever shrinks: a count at or above the present size changes nothing and still gives
        // Ok.
        if (blocks < file_->blocks.size()) file_->blocks.resize(blocks);
        return FileStatus::Ok;
    }
    bool readOnly() const override { return readOnly_; }
    bool reopenForWriting() override {
        // The handle keeps its own copy of the mark, so clearing the mark on the file takes effect
        // only through this call.
        if (readOnly_ && !file_->readOnly) readOnly_ = false;
        return !readOnly_;
    }
    const std::string& name() const override { return name_; }

  private:
    MemoryFileSystem& fs_;
    std::shared_ptr<MemoryFileSystem::File> file_;
    std::string name_;
    // Reads the member file_, which is declared above and so is already set when this initialiser
    // runs.
    bool readOnly_ = file_->readOnly;
};

}  // namespace

std::unique_ptr<BlockFile> MemoryFileSystem::openBlockFile(const std::string& name,
                                                           FileStatus& status) {
    // Runs before the lookup, so files the hook adds, removes or marks are seen by this very open.
    if (onOpen) onOpen();
    if (name.empty()) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    const auto it = files.find(name);
    if (it == files.end()) {
        status = FileStatus::NotFound;
        return nullptr;
    }
    if (it->second->refused) {
        status = FileStatus::Refused;
        return nullptr;
    }
    status = FileStatus::Ok;
    return std::make_unique<MemoryFile>(*this, it->second, name);
}

std::unique_ptr<BlockFile> MemoryFileSystem::createBlockFile(const std::string& name,
                                                             FileStatus& status) {
    if (name.empty() || name.find_first_of("?*") != std::string::npos) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    // A new File instead of clearing the old one: handles still open on the replaced file keep its
    // blocks.
    auto file = std::make_shared<File>();
    files[name] = file;
    status = FileStatus::Ok;
    return std::make_unique<MemoryFile>(*this, std::move(file), name);
}

bool MemoryFileSystem::removeFile(const std::string& name) {
    return files.erase(name) != 0;
}

bool MemoryFileSystem::fileExists(const std::string& name, FileStatus& status) {
    status = FileStatus::Ok;
    const auto it = files.find(name);
    return it != files.end() && !it->second->blocks.empty();
}

}  // namespace vellumar
