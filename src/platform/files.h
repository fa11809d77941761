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

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    Refused = 5,      // the file exists but may not be opened (permission denied)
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
    // Reads up to `count` whole blocks from block n on into buf (count * 512
    // bytes) in one go, for reading ahead: nothing is reported, and a failure
    // or a short read leaves the blocks it did not read to readBlock. Returns
    // the number of whole blocks read; 0 where a file cannot read ahead.
    virtual int readAhead(std::uint32_t n, int count, std::uint8_t* buf) {
        (void)n;
        (void)count;
        (void)buf;
        return 0;
    }
    // Reads `count` neighbouring blocks from `first` on into bufs[i], as
    // readBlock would one by one; a file may do it in fewer calls. Returns how
    // many were read before the first that failed (its status in `status`).
    virtual int readBlocks(std::uint32_t first, std::uint8_t* const* bufs, int count,
                           FileStatus& status) {
        status = FileStatus::Ok;
        for (int i = 0; i < count; ++i) {
            status = readBlock(first + static_cast<std::uint32_t>(i), bufs[i]);
            if (status != FileStatus::Ok) return i;
        }
        return count;
    }
    // Writes block n from buf; may extend the file by exactly this block.
    virtual FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) = 0;
    // Writes `count` neighbouring blocks from `first` on (bufs[i] the bytes
    // of block first + i), as writeBlock would one by one in that order; a
    // file may do it in fewer calls. Returns how many were written before the
    // first that failed (its status in `status`, else Ok).
    virtual int writeBlocks(std::uint32_t first, const std::uint8_t* const* bufs, int count,
                            FileStatus& status) {
        status = FileStatus::Ok;
        for (int i = 0; i < count; ++i) {
            status = writeBlock(first + static_cast<std::uint32_t>(i), bufs[i]);
            if (status != FileStatus::Ok) return i;
        }
        return count;
    }
    // Number of whole blocks in the file.
    virtual std::uint32_t blockCount() = 0;
    // Makes everything written so far durable (the directory entry committed).
    virtual FileStatus commit() = 0;
    // Cuts the file to its first `blocks` blocks (nothing when it is shorter).
    virtual FileStatus truncate(std::uint32_t blocks) = 0;
    // False when commit() makes nothing durable (a file kept in memory, or
    // one whose syncs are skipped on purpose): the store keeps no journal
    // for such a file.
    virtual bool durable() const { return true; }
    // True when the file could only be opened for reading: writes would fail.
    virtual bool readOnly() const { return false; }
    // Tries to open a read-only file for writing after all (the user may have
    // lifted the protection); true when writes are now possible.
    virtual bool reopenForWriting() { return !readOnly(); }
    // The name as given when opened.
    virtual const std::string& name() const = 0;
};

// A directory entry as the search reports it.
struct DirEntry {
    std::string name;  // the host name as it is on disk (case kept), in code page 437
    bool directory = false;
    bool hidden = false;
    std::uint64_t size = 0;
};

struct Date {
    int day = 1, month = 1, year = 1980;
};

// An advisory lock on a file, held for as long as the object lives.
class FileLock {
  public:
    virtual ~FileLock() = default;
};

// Outcome of taking a lock: held, held by another process, or not to be had
// (no such file, or the host cannot lock it).
enum class LockStatus : std::uint8_t { Held, Busy, Unavailable };

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Block files. create replaces an existing file of that name.
    virtual std::unique_ptr<BlockFile> openBlockFile(const std::string& name,
                                                     FileStatus& status) = 0;
    virtual std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                                       FileStatus& status) = 0;

    // True when the file exists and is not empty (directories count).
    virtual bool fileExists(const std::string& name, FileStatus& status) = 0;
    // Removes a file; false when it could not be removed (or never existed).
    virtual bool removeFile(const std::string& name) {
        (void)name;
        return false;
    }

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

    // Takes an exclusive advisory lock on the named file without waiting.
    // Busy when another process holds one; the lock is given up when the
    // returned object is destroyed. File systems without locks (the
    // in-memory one) always give a lock.
    virtual std::unique_ptr<FileLock> lockFile(const std::string& name, LockStatus& status) {
        (void)name;
        status = LockStatus::Held;
        return std::make_unique<FileLock>();
    }
};

// A block file kept in memory, as "nul:" opens it; tests use it as a disk
// that never fails. Reads past the end fail with NotFound.
class MemoryBlockFile : public BlockFile {
  public:
    explicit MemoryBlockFile(std::string name = "nul:") : name_(std::move(name)) {}
    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override;
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override;
    std::uint32_t blockCount() override { return static_cast<std::uint32_t>(blocks_.size()); }
    FileStatus commit() override { return FileStatus::Ok; }
    FileStatus truncate(std::uint32_t blocks) override {
        if (blocks < blocks_.size()) blocks_.resize(blocks);
        return FileStatus::Ok;
    }
    bool durable() const override { return false; }
    const std::string& name() const override { return name_; }

  private:
    std::string name_;
    std::vector<std::array<std::uint8_t, BlockSize>> blocks_;
};

// The host file system. Also serves "nul:" as an in-memory block file.
//
// Names handed in are code page 437 bytes and reach the host as UTF-8; names
// handed out (search, current directory) come back as code page 437. Every
// drive letter stands for the host's one tree and the current drive is
// always 'c'. Bad characters in a name are control characters and
// * ? " < > | : (apart from the drive prefix). A block past the end of a
// file reads as NotFound. The constructor sets SIGXFSZ to be ignored so that
// a file-size limit shows as NoSpace instead of ending the process.
class HostFileSystem : public FileSystem {
  public:
    HostFileSystem();
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override;
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override;
    bool fileExists(const std::string& name, FileStatus& status) override;
    bool removeFile(const std::string& name) override;
    char currentDrive() override;
    bool selectDrive(char letter) override;
    bool currentDirectory(char drive, std::string& path) override;
    bool changeDirectory(const std::string& path) override;
    std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) override;
    void setDeviceErrorHandler(DeviceErrorHandler* handler) override { handler_ = handler; }
    // flock(LOCK_EX | LOCK_NB) on a descriptor of its own; Unavailable for a
    // missing file, "nul:" or a host that refuses locks.
    std::unique_ptr<FileLock> lockFile(const std::string& name, LockStatus& status) override;

    // Resolves a typed name to the host path (separators, drive letter, case);
    // empty for an invalid name. A directory name (no file part) resolves too.
    std::string hostPath(const std::string& name) const;
    DeviceErrorHandler* deviceErrorHandler() const { return handler_; }

  private:
    DeviceErrorHandler* handler_ = nullptr;
};

// The device error code for a failed host call's errno (EROFS 0, ENXIO and
// ENODEV 2, EIO 10 when writing and 11 when reading, EBADF when writing 0,
// stale or lost network files 12), or nothing for errors that are outcomes
// rather than device faults (not found, no space, ...).
std::optional<int> DeviceErrorCode(int err, bool writing);

// Runs a host call (true on success, false with errno set) until it succeeds
// or fails with no device error; a device error goes to the handler, whose
// Retry repeats the call and whose Fail (or no handler) gives Cancelled.
// Result: Ok, Cancelled, or nothing with errno left as the call set it.
std::optional<FileStatus> CallWithDeviceErrors(DeviceErrorHandler* handler, bool writing,
                                               const std::function<bool()>& call);

// True when a name matches a DOS pattern: '*' any run, '?' one character (or
// none at the end of the name or extension), name and extension matched
// apart, without regard to case; "*" and "*.*" match every name.
bool MatchDosPattern(const std::string& pattern, const std::string& name);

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

// The index-th directory (from 0) of PATH, split at ':' with empty elements
// skipped, in code page 437; nothing past the end.
std::optional<std::string> PathElement(int index);

// True for the names of the printer devices: "LPT1", "LPT2" and "PRN", with
// or without a final ":", in any case.
bool IsPrinterDeviceName(const std::string& name);

// A printer device ("LPT1:", "LPT2:"): bytes go to a target set by the user in
// the environment (VELLUMAR_LPT1 / VELLUMAR_LPT2: a file or device path, or
// "|command" for a print command). No target configured means "not responding".
class PrinterDevice {
  public:
    virtual ~PrinterDevice() = default;
    // Opens the device; false (and device error -1 reported) when it does not respond.
    virtual bool open(const std::string& device) = 0;
    virtual bool write(const std::string& bytes) = 0;
    // Closes the device; false when a print command ended with a failure.
    virtual bool close() = 0;
};

// The printer devices of the host. "LPT1:" and "LPT2:" (any case; "PRN:" is
// LPT1) go to the target in VELLUMAR_LPT1 / VELLUMAR_LPT2: a path opened for
// appending, or "|program arguments..." started without a shell (the words,
// split at blanks, are the argument vector; the program is looked up along
// PATH) and fed on its standard input, its standard output and error going
// to /dev/null so that it cannot draw over the screen. Opening with no
// target, a target that cannot be opened or started, or a write that fails
// reports device error -1 to the handler: Retry tries again, Fail gives
// false. Closing waits for a command; an exit status other than 0 (or a
// signal) makes close false. The constructor sets SIGPIPE to be ignored so
// that a print command that quits shows as a failed write.
class HostPrinterDevice : public PrinterDevice {
  public:
    explicit HostPrinterDevice(DeviceErrorHandler* handler = nullptr);
    ~HostPrinterDevice() override;
    HostPrinterDevice(const HostPrinterDevice&) = delete;
    HostPrinterDevice& operator=(const HostPrinterDevice&) = delete;

    bool open(const std::string& device) override;
    bool write(const std::string& bytes) override;
    bool close() override;
    void setDeviceErrorHandler(DeviceErrorHandler* handler) { handler_ = handler; }

  private:
    bool fail();  // asks the handler; true for Retry
    bool startCommand(const std::string& command);
    DeviceErrorHandler* handler_;
    int fd_ = -1;
    int child_ = -1;  // the print command's process id
};

}  // namespace vellumar
