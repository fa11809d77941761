// The disk-operating-system stand-in: block files, directories, directory
// search, the date, PATH and printer devices.
//
// Name rules. One drive letter ("c:") stands for the host file system. "\" and
// "/" both separate directories. A name that does not exist as typed is looked
// up without regard to case, component by component. The device name "nul:"
// opens a block file that keeps its blocks in memory and never touches a disk.
//
// Device errors. An I/O failure of the host (EIO, a device that vanished) is
// handed to the installed DeviceErrorHandler with a device error code (0 to 12,
// -1 for a non-disk device such as a printer). The handler answers Retry, Fail,
// or unwinds by throwing Abort.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumar {

inline constexpr int BlockSize = 512;

// Outcome of a file operation, as the store records it.
enum class FileStatus : std::uint8_t {
    Ok = 0,
    Cancelled = 1,    // a device error was cancelled by the user
    InvalidName = 2,  // no file part, bad characters
    NoSpace = 3,      // disk or directory full, or the file may not grow
    NotFound = 4,
};

enum class DeviceErrorAnswer { Retry, Fail };

class DeviceErrorHandler {
public:
    virtual ~DeviceErrorHandler() = default;
    // Called for each device error; code 0..12 for disks, -1 for other devices.
    virtual DeviceErrorAnswer onDeviceError(int code) = 0;
};

// One open file reached in 512-byte blocks numbered from 1 (block n at offset (n-1)*512).
class BlockFile {
public:
    virtual ~BlockFile() = default;
    // Reads block n into buf (512 bytes). A block past the end reads as failure.
    virtual FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) = 0;
    // Writes block n from buf; may extend the file by exactly this block.
    virtual FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) = 0;
    // Number of whole blocks in the file.
    virtual std::uint32_t blockCount() = 0;
    // Makes everything written so far durable (the directory entry committed).
    virtual FileStatus commit() = 0;
    // The name as given when opened.
    virtual const std::string& name() const = 0;
};

// A directory entry as the search reports it.
struct DirEntry {
    std::string name;  // the host name as it is on disk
    bool directory = false;
    bool hidden = false;
    std::uint64_t size = 0;
};

struct Date {
    int day = 1, month = 1, year = 1980;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Block files. create replaces an existing file of that name.
    virtual std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) = 0;
    virtual std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                                       FileStatus& status) = 0;

    // True when the file exists and is not empty (directories count).
    virtual bool fileExists(const std::string& name, FileStatus& status) = 0;

    // Current drive (lower-case letter), its directory without drive and leading
    // separator, change of directory.
    virtual char currentDrive() = 0;
    virtual bool selectDrive(char letter) = 0;
    virtual bool currentDirectory(char drive, std::string& path) = 0;
    virtual bool changeDirectory(const std::string& path) = 0;

    // Entries of the current directory (or of the directory in the pattern)
    // whose name matches a DOS pattern such as "*.db" or "*.*", case-insensitively.
    virtual std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) = 0;

    virtual void setDeviceErrorHandler(DeviceErrorHandler* handler) = 0;
};

// The host file system. Also serves "nul:" as an in-memory block file.
class HostFileSystem : public FileSystem {
public:
    HostFileSystem();
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override;
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name, FileStatus& status) override;
    bool fileExists(const std::string& name, FileStatus& status) override;
    char currentDrive() override;
    bool selectDrive(char letter) override;
    bool currentDirectory(char drive, std::string& path) override;
    bool changeDirectory(const std::string& path) override;
    std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) override;
    void setDeviceErrorHandler(DeviceErrorHandler* handler) override { handler_ = handler; }

    // Resolves a typed name to the host path (separators, drive letter, case).
    std::string hostPath(const std::string& name) const;
    DeviceErrorHandler* deviceErrorHandler() const { return handler_; }

private:
    DeviceErrorHandler* handler_ = nullptr;
};

// Date and environment.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date today() = 0;
};
class SystemClock : public Clock {
public:
    Date today() override;
};

// The index-th directory of PATH (split at ':'), or nothing past the end.
std::optional<std::string> PathElement(int index);

// A printer device ("LPT1:", "LPT2:"): bytes go to a target set by the user in
// the environment (VELLUMAR_LPT1 / VELLUMAR_LPT2: a file or device path, or
// "|command" for a print command). No target configured means "not responding".
class PrinterDevice {
public:
    virtual ~PrinterDevice() = default;
    // Opens the device; false (and device error -1 reported) when it does not respond.
    virtual bool open(const std::string& device) = 0;
    virtual bool write(const std::string& bytes) = 0;
    virtual void close() = 0;
};

}  // namespace vellumar
