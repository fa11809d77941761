#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/cp437.h"

namespace vellumar {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool HasDrivePrefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

std::string_view WithoutDrive(std::string_view name) {
    return HasDrivePrefix(name) ? name.substr(2) : name;
}

bool IsNul(std::string_view name) {
    return SameIgnoringCase(WithoutDrive(name), "nul:");
}

// Characters no name may hold; wildcards are allowed only where asked for.
bool BadCharacter(unsigned char c, bool wildcards) {
    if (c < 0x20 || c == 0x7F) return true;
    if (c == '*' || c == '?') return !wildcards;
    return c == '"' || c == '<' || c == '>' || c == '|' || c == ':';
}

// The components of a typed name after its drive prefix, with a flag for a
// name that starts at the root.
struct SplitName {
    bool absolute = false;
    std::vector<std::string> parts;
    bool endsWithSeparator = false;
};

SplitName Split(std::string_view name) {
    SplitName s;
    std::string_view rest = WithoutDrive(name);
    s.absolute = !rest.empty() && IsSeparator(rest.front());
    s.endsWithSeparator = !rest.empty() && IsSeparator(rest.back());
    std::string part;
    for (char c : rest) {
        if (IsSeparator(c)) {
            if (!part.empty()) s.parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) s.parts.push_back(part);
    return s;
}

std::string Join(const std::string& dir, const std::string& part) {
    if (dir.empty()) return part;
    if (dir == "/") return "/" + part;
    return dir + "/" + part;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals part without regard to ASCII case; the
// smallest such name when there are several.
std::optional<std::string> FindIgnoringCase(const std::string& dir, const std::string& part) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (SameIgnoringCase(entry, part) && (!found || entry < *found)) found = entry;
    }
    ::closedir(d);
    return found;
}

// Resolves the typed (code page 437) name to a host path. With needFile, a
// name without a file part is invalid.
std::optional<std::string> Resolve(std::string_view name, bool needFile,
                                   bool wildcardsInLast = false) {
    const std::string_view rest = WithoutDrive(name);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool last = rest.find_first_of("/\\", i) == std::string_view::npos;
        if (BadCharacter(static_cast<unsigned char>(rest[i]), wildcardsInLast && last))
            return std::nullopt;
    }
    SplitName s = Split(name);
    if (needFile) {
        if (s.parts.empty() || s.endsWithSeparator) return std::nullopt;
        const std::string& last = s.parts.back();
        if (last == "." || last == "..") return std::nullopt;
    }
    std::string path = s.absolute ? "/" : "";
    bool lookup = true;  // false once a component was not found: the rest stays as typed
    for (std::size_t k = 0; k < s.parts.size(); ++k) {
        std::string part = cp437::ToUtf8(s.parts[k]);
        // "readme." is how a file without an extension is written: the host file is "readme".
        if (k + 1 == s.parts.size() && part.size() > 1 && part.back() == '.' && part != "..")
            part.pop_back();
        if (part.size() > 255) return std::nullopt;
        std::string next = Join(path, part);
        if (lookup && part != "." && part != ".." && !Exists(next)) {
            if (auto found = FindIgnoringCase(path, part)) {
                next = Join(path, *found);
            } else {
                lookup = false;
            }
        }
        path = std::move(next);
    }
    if (path.empty()) path = ".";
    return path;
}

}  // namespace

std::optional<int> DeviceErrorCode(int err, bool writing) {
    switch (err) {
        case EROFS:
            return 0;  // write protected
        case ENXIO:
        case ENODEV:
#ifdef ENOMEDIUM
        case ENOMEDIUM:
#endif
            return 2;  // drive not ready
        case EIO:
            return writing ? 10 : 11;  // write fault, read fault
        case EBADF:
            return writing ? 0 : 12;  // a file opened read-only refuses writes
        case ESTALE:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTDOWN:
            return 12;  // general failure
        default:
            return std::nullopt;
    }
}

namespace {

bool IsNoSpace(int err) {
    return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

}  // namespace

std::optional<FileStatus> CallWithDeviceErrors(DeviceErrorHandler* handler, bool writing,
                                               const std::function<bool()>& call) {
    for (;;) {
        errno = 0;
        if (call()) return FileStatus::Ok;
        const int err = errno;
        if (err == EINTR) continue;
        const auto code = DeviceErrorCode(err, writing);
        if (!code) return std::nullopt;
        if (handler == nullptr || handler->onDeviceError(*code) == DeviceErrorAnswer::Fail)
            return FileStatus::Cancelled;
    }
}

namespace {

class HostBlockFile : public BlockFile {
  public:
    HostBlockFile(int fd, std::string name, std::string path, bool created, bool readOnly,
                  DeviceErrorHandler* handler)
        : fd_(fd),
          name_(std::move(name)),
          path_(std::move(path)),
          created_(created),
          readOnly_(readOnly),
          handler_(handler) {}
    ~HostBlockFile() override { ::close(fd_); }
    HostBlockFile(const HostBlockFile&) = delete;
    HostBlockFile& operator=(const HostBlockFile&) = delete;

    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        if (n == 0) return FileStatus::NotFound;
        const off_t at = static_cast<off_t>(n - 1) * BlockSize;
        ssize_t got = 0;
        auto s = CallWithDeviceErrors(handler_, false, [&] {
            got = 0;
            while (got < BlockSize) {
                const ssize_t r = ::pread(fd_, buf + got, BlockSize - got, at + got);
                if (r < 0) return false;
                if (r == 0) break;
                got += r;
            }
            return true;
        });
        if (!s) return FileStatus::NotFound;
        if (*s != FileStatus::Ok) return *s;
        if (got == 0) return FileStatus::NotFound;
        // A last block cut short reads with zeros after its end.
        std::memset(buf + got, 0, static_cast<std::size_t>(BlockSize - got));
        return FileStatus::Ok;
    }

    int readAhead(std::uint32_t n, int count, std::uint8_t* buf) override {
        if (n == 0 || count <= 0) return 0;
        const ssize_t r = ::pread(fd_, buf, static_cast<std::size_t>(count) * BlockSize,
                                  static_cast<off_t>(n - 1) * BlockSize);
        return r > 0 ? static_cast<int>(r / BlockSize) : 0;
    }

    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        if (n == 0) return FileStatus::NotFound;
        const off_t at = static_cast<off_t>(n - 1) * BlockSize;
        const off_t before = Size();
        auto s = CallWithDeviceErrors(handler_, true, [&] {
            ssize_t done = 0;
            while (done < BlockSize) {
                const ssize_t w = ::pwrite(fd_, buf + done, BlockSize - done, at + done);
                if (w < 0) return false;
                done += w;
            }
            return true;
        });
        if (s) {
            if (*s == FileStatus::Ok) Grew(at + BlockSize);
            return *s;
        }
        const int err = errno;
        CutBackTo(before);
        return IsNoSpace(err) ? FileStatus::NoSpace : FileStatus::Cancelled;
    }

    // One preadv for each run of up to IOV_MAX blocks; a run not read whole
    // (an error, the end of the file) is read again block by block.
    int readBlocks(std::uint32_t first, std::uint8_t* const* bufs, int count,
                   FileStatus& status) override {
        status = FileStatus::Ok;
        constexpr int Most = IOV_MAX < 1024 ? IOV_MAX : 1024;
        iovec iov[Most];
        int done = 0;
        while (done < count && first > 0) {
            const int n = std::min(count - done, Most);
            for (int i = 0; i < n; ++i) {
                iov[i].iov_base = bufs[done + i];
                iov[i].iov_len = BlockSize;
            }
            const off_t at = static_cast<off_t>(first - 1 + done) * BlockSize;
            ssize_t r;
            do {
                r = ::preadv(fd_, iov, n, at);
            } while (r < 0 && errno == EINTR);
            if (r != static_cast<ssize_t>(n) * BlockSize) break;
            done += n;
        }
        for (; done < count; ++done) {
            status = readBlock(first + static_cast<std::uint32_t>(done), bufs[done]);
            if (status != FileStatus::Ok) return done;
        }
        return done;
    }

    // One pwritev for each run of up to IOV_MAX blocks. A run the call did
    // not take whole (an error, a short write) goes on block by block through
    // writeBlock, which reports device errors and cuts off a torn block.
    int writeBlocks(std::uint32_t first, const std::uint8_t* const* bufs, int count,
                    FileStatus& status) override {
        status = FileStatus::Ok;
        if (first == 0) {
            status = FileStatus::NotFound;
            return 0;
        }
        constexpr int Most = IOV_MAX < 1024 ? IOV_MAX : 1024;
        iovec iov[Most];
        int done = 0;
        while (done < count) {
            const int n = std::min(count - done, Most);
            for (int i = 0; i < n; ++i) {
                iov[i].iov_base = const_cast<std::uint8_t*>(bufs[done + i]);
                iov[i].iov_len = BlockSize;
            }
            const off_t at = static_cast<off_t>(first - 1 + done) * BlockSize;
            const off_t before = Size();
            ssize_t w;
            do {
                w = ::pwritev(fd_, iov, n, at);
            } while (w < 0 && errno == EINTR);
            if (w == static_cast<ssize_t>(n) * BlockSize) {
                Grew(at + w);
                done += n;
                continue;
            }
            // Whole blocks written stay; a torn one is cut off when it grew the file.
            const int whole = w > 0 ? static_cast<int>(w / BlockSize) : 0;
            if (whole > 0) Grew(at + static_cast<off_t>(whole) * BlockSize);
            CutBackTo(std::max(before, at + static_cast<off_t>(whole) * BlockSize));
            done += whole;
            for (; done < count; ++done) {
                status = writeBlock(first + static_cast<std::uint32_t>(done), bufs[done]);
                if (status != FileStatus::Ok) return done;
            }
        }
        return done;
    }

    std::uint32_t blockCount() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return 0;
        size_ = st.st_size;
        return static_cast<std::uint32_t>(st.st_size / BlockSize);
    }

    FileStatus commit() override {
        // The data and what is needed to read it back (the length) are made
        // durable; times of last change are not waited for.
        auto s = CallWithDeviceErrors(handler_, true, [&] { return ::fdatasync(fd_) == 0; });
        if (!s) return IsNoSpace(errno) ? FileStatus::NoSpace : FileStatus::Cancelled;
        if (*s != FileStatus::Ok) return *s;
        if (created_) {
            // The new directory entry becomes durable with its directory.
            const std::size_t slash = path_.rfind('/');
            const std::string dir = slash == std::string::npos ? "."
                                    : slash == 0               ? "/"
                                                               : path_.substr(0, slash);
            const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                // A directory that cannot sync (some file systems refuse it)
                // is no failure; a real write error is.
                const bool synced = ::fsync(dfd) == 0;
                const int err = errno;
                ::close(dfd);
                if (!synced && err != EINVAL && err != ENOTSUP && err != EROFS)
                    return IsNoSpace(err) ? FileStatus::NoSpace : FileStatus::Cancelled;
            }
            created_ = false;
        }
        return FileStatus::Ok;
    }

    FileStatus truncate(std::uint32_t blocks) override {
        struct stat st;
        const off_t to = static_cast<off_t>(blocks) * BlockSize;
        size_ = -1;
        if (::fstat(fd_, &st) == 0 && st.st_size <= to) return FileStatus::Ok;
        auto s = CallWithDeviceErrors(handler_, true, [&] { return ::ftruncate(fd_, to) == 0; });
        if (!s) return IsNoSpace(errno) ? FileStatus::NoSpace : FileStatus::Cancelled;
        return *s;
    }

    bool readOnly() const override { return readOnly_; }

    bool reopenForWriting() override {
        if (!readOnly_) return true;
        const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd_);
        fd_ = fd;
        size_ = -1;
        readOnly_ = false;
        return true;
    }

    const std::string& name() const override { return name_; }

  private:
    // The file's length: asked once, then kept up to date by our own writes
    // (the file is ours alone while it is open), so a write costs no fstat.
    off_t Size() {
        if (size_ < 0) {
            struct stat st;
            if (::fstat(fd_, &st) == 0) size_ = st.st_size;
        }
        return size_;
    }
    void Grew(off_t end) {
        if (size_ >= 0 && end > size_) size_ = end;
    }
    // After a failed write: a file it made longer than `before` is cut back.
    void CutBackTo(off_t before) {
        struct stat st;
        size_ = -1;
        if (before >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > before) {
            const int rc = ::ftruncate(fd_, before);
            (void)rc;  // best effort: the write has failed either way
        }
    }

    int fd_;
    off_t size_ = -1;  // unknown
    std::string name_;
    std::string path_;
    bool created_;
    bool readOnly_;
    DeviceErrorHandler* handler_;
};

// DOS wildcard match of one part of a name: '*' any run, '?' one character or
// none at the end of the part (DOS pads names with blanks that '?' matches).
bool MatchPart(std::string_view pat, std::string_view s) {
    if (pat.empty()) return s.empty();
    if (pat[0] == '*') {
        for (std::size_t i = 0; i <= s.size(); ++i)
            if (MatchPart(pat.substr(1), s.substr(i))) return true;
        return false;
    }
    if (pat[0] == '?') {
        if (s.empty()) return MatchPart(pat.substr(1), s);
        return MatchPart(pat.substr(1), s.substr(1));
    }
    return !s.empty() && Lower(pat[0]) == Lower(s[0]) && MatchPart(pat.substr(1), s.substr(1));
}

// Name and extension: split at the last '.', except that a leading dot and
// the entries "." and ".." belong to the name.
std::pair<std::string_view, std::string_view> NameAndExtension(std::string_view s) {
    if (s == "." || s == "..") return {s, {}};
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {s, {}};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

bool MatchDos(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    const auto [pn, pe] = NameAndExtension(pattern);
    const auto [nn, ne] = NameAndExtension(name);
    return MatchPart(pn, nn) && MatchPart(pe, ne);
}

// What opening and creating a block file share: "nul:" is a fresh block file
// in memory, a name that does not resolve to a file is InvalidName, and any
// other name goes to `onHost` with its host path.
template <class OnHost>
std::unique_ptr<BlockFile> BlockFileNamed(const std::string& name, FileStatus& status,
                                          OnHost&& onHost) {
    if (IsNul(name)) {
        status = FileStatus::Ok;
        return std::make_unique<MemoryBlockFile>(name);
    }
    const auto path = Resolve(name, true);
    if (!path) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    return onHost(*path);
}

}  // namespace

bool MatchDosPattern(const std::string& pattern, const std::string& name) {
    return MatchDos(pattern, name);
}

FileStatus MemoryBlockFile::readBlock(std::uint32_t n, std::uint8_t* buf) {
    if (n == 0 || n > blocks_.size()) return FileStatus::NotFound;
    std::copy(blocks_[n - 1].begin(), blocks_[n - 1].end(), buf);
    return FileStatus::Ok;
}

FileStatus MemoryBlockFile::writeBlock(std::uint32_t n, const std::uint8_t* buf) {
    if (n == 0) return FileStatus::NotFound;
    if (n > blocks_.size()) blocks_.resize(n, std::array<std::uint8_t, BlockSize>{});
    std::copy(buf, buf + BlockSize, blocks_[n - 1].begin());
    return FileStatus::Ok;
}

HostFileSystem::HostFileSystem() {
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string HostFileSystem::hostPath(const std::string& name) const {
    return Resolve(name, false).value_or(std::string());
}

std::unique_ptr<BlockFile> HostFileSystem::openBlockFile(const std::string& name,
                                                         FileStatus& status) {
    return BlockFileNamed(name, status, [&](const std::string& path) -> std::unique_ptr<BlockFile> {
        int fd = -1;
        bool readOnly = false;
        auto s = CallWithDeviceErrors(handler_, false, [&] {
            readOnly = false;
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // A file we may only read (permissions, a read-only mount, an
            // immutable file) is opened for reading; the store then keeps
            // its changes in memory.
            if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
                readOnly = true;
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            }
            return fd >= 0;
        });
        if (!s) {
            const int err = errno;
            status = err == ENAMETOOLONG            ? FileStatus::InvalidName
                     : (err == EACCES || err == EPERM) ? FileStatus::Refused
                                                       : FileStatus::NotFound;
            return nullptr;
        }
        status = *s;
        if (status != FileStatus::Ok) return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // Directories and devices are no block files.
            ::close(fd);
            status = FileStatus::NotFound;
            return nullptr;
        }
        return std::make_unique<HostBlockFile>(fd, name, path, false, readOnly, handler_);
    });
}

std::unique_ptr<BlockFile> HostFileSystem::createBlockFile(const std::string& name,
                                                           FileStatus& status) {
    return BlockFileNamed(name, status, [&](const std::string& path) -> std::unique_ptr<BlockFile> {
        int fd = -1;
        auto s = CallWithDeviceErrors(handler_, true, [&] {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            return fd >= 0;
        });
        if (!s) {
            const int err = errno;
            if (err == ENAMETOOLONG || err == EISDIR)
                status = FileStatus::InvalidName;
            else if (err == ENOENT || err == ENOTDIR)
                status = FileStatus::NotFound;  // the directory does not exist
            else
                status = FileStatus::NoSpace;  // directory full or not writable
            return nullptr;
        }
        status = *s;
        if (status != FileStatus::Ok) return nullptr;
        return std::make_unique<HostBlockFile>(fd, name, path, true, false, handler_);
    });
}

namespace {

class HostFileLock : public FileLock {
  public:
    explicit HostFileLock(int fd) : fd_(fd) {}
    ~HostFileLock() override { ::close(fd_); }  // closing the descriptor gives the lock up
    HostFileLock(const HostFileLock&) = delete;
    HostFileLock& operator=(const HostFileLock&) = delete;

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<FileLock> HostFileSystem::lockFile(const std::string& name, LockStatus& status) {
    status = LockStatus::Unavailable;
    if (IsNul(name)) return nullptr;
    const auto path = Resolve(name, true);
    if (!path) return nullptr;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        status = errno == EWOULDBLOCK ? LockStatus::Busy : LockStatus::Unavailable;
        ::close(fd);
        return nullptr;
    }
    status = LockStatus::Held;
    return std::make_unique<HostFileLock>(fd);
}

bool HostFileSystem::fileExists(const std::string& name, FileStatus& status) {
    if (IsNul(name)) {
        status = FileStatus::Ok;
        return false;
    }
    const auto path = Resolve(name, true);
    if (!path) {
        status = FileStatus::InvalidName;
        return false;
    }
    struct stat st;
    auto s = CallWithDeviceErrors(handler_, false, [&] { return ::stat(path->c_str(), &st) == 0; });
    if (!s) {
        status = errno == ENAMETOOLONG ? FileStatus::InvalidName : FileStatus::NotFound;
        return false;
    }
    status = *s;
    return status == FileStatus::Ok && (S_ISDIR(st.st_mode) || st.st_size > 0);
}

bool HostFileSystem::removeFile(const std::string& name) {
    if (IsNul(name)) return false;
    const auto path = Resolve(name, true);
    return path && ::unlink(path->c_str()) == 0;
}

char HostFileSystem::currentDrive() {
    return 'c';
}

bool HostFileSystem::selectDrive(char letter) {
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

bool HostFileSystem::currentDirectory(char drive, std::string& path) {
    if (!selectDrive(drive)) return false;
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return false;
        buf.resize(buf.size() * 2);
    }
    std::string cwd = buf.data();
    while (!cwd.empty() && cwd.front() == '/') cwd.erase(0, 1);
    path = cp437::FromUtf8(cwd);
    return true;
}

bool HostFileSystem::changeDirectory(const std::string& path) {
    if (WithoutDrive(path).empty()) return false;
    const auto host = Resolve(path, false);
    if (!host) return false;
    return ::chdir(host->c_str()) == 0;
}

std::vector<DirEntry> HostFileSystem::search(const std::string& pattern, FileStatus& status) {
    std::vector<DirEntry> found;
    const std::string_view rest = WithoutDrive(pattern);
    const std::size_t cut = rest.find_last_of("/\\");
    const std::string namePattern(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
    const std::string prefix = pattern.substr(0, pattern.size() - namePattern.size());
    if (namePattern.empty()) {
        status = FileStatus::InvalidName;
        return found;
    }
    const auto dir = Resolve(prefix.empty() ? "." : prefix, false);
    const bool patternOk = std::none_of(namePattern.begin(), namePattern.end(), [](char c) {
        return BadCharacter(static_cast<unsigned char>(c), true);
    });
    if (!dir || !patternOk) {
        status = FileStatus::InvalidName;
        return found;
    }
    DIR* d = nullptr;
    auto s = CallWithDeviceErrors(handler_, false, [&] {
        d = ::opendir(dir->c_str());
        return d != nullptr;
    });
    if (!s || *s != FileStatus::Ok) {
        status = s ? *s : FileStatus::NotFound;
        return found;
    }
    struct stat dirSt, rootSt;
    const bool atRoot = ::stat(dir->c_str(), &dirSt) == 0 && ::stat("/", &rootSt) == 0 &&
                        dirSt.st_dev == rootSt.st_dev && dirSt.st_ino == rootSt.st_ino;
    while (const dirent* e = ::readdir(d)) {
        const std::string host = e->d_name;
        // The root has no "." and ".." entries, as on a disk.
        if (atRoot && (host == "." || host == "..")) continue;
        // A name that code page 437 cannot spell could not be opened again: left out.
        const std::string name = cp437::FromUtf8(host);
        if (cp437::ToUtf8(name) != host) continue;
        if (!MatchDos(namePattern, name)) continue;
        DirEntry entry;
        entry.name = name;
        entry.hidden = host.front() == '.' && host != "." && host != "..";
        struct stat st;
        if (::stat(Join(*dir == "." ? "" : *dir, host).c_str(), &st) == 0) {
            entry.directory = S_ISDIR(st.st_mode);
            entry.size = entry.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
        }
        found.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    status = found.empty() ? FileStatus::NotFound : FileStatus::Ok;
    return found;
}

Date SystemClock::today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return Date{tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

std::optional<std::string> PathElement(int index) {
    const char* env = std::getenv("PATH");
    if (env == nullptr || index < 0) return std::nullopt;
    const std::string_view path = env;
    int seen = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            if (seen == index) return cp437::FromUtf8(path.substr(start, end - start));
            ++seen;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace vellumar
