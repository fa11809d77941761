// Byte-stream files as velltool hands them to export and import: every
// byte read is counted (for the progress bar), and with UTF-8 at the edge
// the text is converted as it passes (see text_encoding.h): UTF-8 to code
// page 437 when read, code page 437 to UTF-8 when written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_files.h"
#include "tools/text_encoding.h"

namespace vellumar {

// The name handed to the interchange runs in place of the user's file name,
// which the runs would normalise as a typed name (lower case, no blanks):
// the files below and PinnedFileSystem open the real name for it.
inline constexpr const char* PinnedName = "velltool.pin";

class EdgeStreamFiles : public StreamFiles {
  public:
    // `real`: the code page 437 name that PinnedName stands for.
    EdgeStreamFiles(StreamFiles& inner, bool utf8, std::string real)
        : inner_(inner), utf8_(utf8), real_(std::move(real)) {}

    std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) override;
    // With UTF-8, bytes already written cannot be patched (writeAt fails):
    // only the text formats, which never patch, are written so.
    std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) override;
    bool exists(const std::string& name) override { return inner_.exists(real(name)); }
    std::string identity(const std::string& name) override { return inner_.identity(real(name)); }

    // Bytes read from the files opened so far, as they are on disk.
    std::uint64_t bytesRead() const { return state_->bytesRead; }
    // Characters of the files read so far without a code page 437 form.
    const std::vector<EncodingProblem>& problems() const { return state_->decoder.problems(); }

    struct State {
        std::uint64_t bytesRead = 0;
        Utf8Decoder decoder;
    };

  private:
    std::string real(const std::string& name) const { return name == PinnedName ? real_ : name; }
    StreamFiles& inner_;
    bool utf8_;
    std::string real_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The host file system with PinnedName standing for one real name.
class PinnedFileSystem : public FileSystem {
  public:
    PinnedFileSystem(FileSystem& inner, std::string real) : inner_(inner), real_(std::move(real)) {}
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override {
        return inner_.openBlockFile(real(name), status);
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name, FileStatus& status) override {
        return inner_.createBlockFile(real(name), status);
    }
    bool fileExists(const std::string& name, FileStatus& status) override {
        return inner_.fileExists(real(name), status);
    }
    bool removeFile(const std::string& name) override { return inner_.removeFile(real(name)); }
    char currentDrive() override { return inner_.currentDrive(); }
    bool selectDrive(char letter) override { return inner_.selectDrive(letter); }
    bool currentDirectory(char drive, std::string& path) override { return inner_.currentDirectory(drive, path); }
    bool changeDirectory(const std::string& path) override { return inner_.changeDirectory(path); }
    std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) override {
        return inner_.search(pattern, status);
    }
    void setDeviceErrorHandler(DeviceErrorHandler* handler) override { inner_.setDeviceErrorHandler(handler); }
    std::unique_ptr<FileLock> lockFile(const std::string& name, LockStatus& status) override {
        return inner_.lockFile(real(name), status);
    }

  private:
    // The stand-in and the names made from it (the store's journal is the
    // database's name with "-journal" after it).
    std::string real(const std::string& name) const {
        const std::string pin = PinnedName;
        return name.rfind(pin, 0) == 0 ? real_ + name.substr(pin.size()) : name;
    }
    FileSystem& inner_;
    std::string real_;
};

}  // namespace vellumar
