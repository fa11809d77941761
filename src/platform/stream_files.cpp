/*
 * Reads and writes files as streams of bytes, either on the host through descriptors or in memory
 * through strings kept by name. Opening or creating gives a reader or writer object, or null with
 * the reason in status. Host objects own their descriptor and close it when destroyed. A memory
 * writer works on the strings of the MemoryStreamFiles that made it, which must outlive it.
 */
#include "platform/stream_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellumar {

namespace {

class HostReader : public ByteReader {
  public:
    explicit HostReader(int fd) : fd_(fd) {}
    ~HostReader() override { ::close(fd_); }
    // May give fewer than n bytes. Zero stands for the end of the file as well as an error, so
    // callers need failed() to tell them apart; after an error no further read is tried.
    std::size_t read(char* buf, std::size_t n) override {
        if (failed_) return 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EINTR) continue;
            failed_ = true;
            return 0;
        }
    }
    bool failed() const override { return failed_; }

  private:
    int fd_;
    bool failed_ = false;
};

class HostWriter : public ByteWriter {
  public:
    explicit HostWriter(int fd) : fd_(fd) {}
    // Covers a writer dropped without close(): the descriptor is released, but nothing is synced
    // and no error is reported.
    ~HostWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool write(std::string_view bytes) override { return put(bytes, -1); }
    bool writeAt(std::uint64_t offset, std::string_view bytes) override {
        return put(bytes, static_cast<off_t>(offset));
    }
    bool close() override {
        if (fd_ < 0) return false;
        // fsync gives EINVAL for targets that cannot be synced, such as a pipe; that counts as
        // success.
        const bool ok = ::fsync(fd_) == 0 || errno == EINVAL;
        const bool closed = ::close(fd_) == 0;
        // Keeps the destructor from closing the number again, when it may already belong to
        // another file. A second close() returns false.
        fd_ = -1;
        return ok && closed;
    }

  private:
    // A negative position appends at the descriptor's own offset; otherwise pwrite is used, which
    // leaves that offset alone, so write() carries on where it was after a writeAt().
    bool put(std::string_view bytes, off_t at) {
        if (fd_ < 0) return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Short writes continue from done: if 30 of 50 bytes go out at position 100, the next
            // call writes 20 at 130.
            const ssize_t n = at < 0 ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                                     : ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                                at + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd_;
};

FileStatus StatusOf(int err) {
    if (err == ENOENT || err == ENOTDIR) return FileStatus::NotFound;
    if (err == ENAMETOOLONG || err == EISDIR || err == EINVAL) return FileStatus::InvalidName;
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return FileStatus::NoSpace;
    // Whatever is not listed above, such as a denied permission, ends up here.
    return FileStatus::Cancelled;
}

class MemoryWriter : public ByteWriter {
  public:
    MemoryWriter(MemoryStreamFiles& files, std::string name)
        : files_(files), name_(std::move(name)) {}
    bool write(std::string_view bytes) override {
        if (!allow(bytes.size())) return false;
        // The string is looked up by name at each call, so an entry removed meanwhile comes back
        // holding just these bytes.
        files_.files[name_].append(bytes);
        return true;
    }
    bool writeAt(std::uint64_t offset, std::string_view bytes) override {
        std::string& f = files_.files[name_];
        // Only bytes already there can be replaced: in a 10-byte file, 2 bytes at offset 8 fit and
        // 3 are refused. Such a rewrite does not draw on failWritesAfter.
        if (offset + bytes.size() > f.size()) return false;
        f.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
        return true;
    }
    bool close() override { return true; }

  private:
    // failWritesAfter is a budget in bytes, shared by the writers of one MemoryStreamFiles;
    // negative means no limit. From 10, a write of 6 leaves 4; a write of 5 then fails whole and
    // sets 0, so later writes fail too unless they are empty.
    bool allow(std::size_t n) {
        if (files_.failWritesAfter < 0) return true;
        if (static_cast<long>(n) > files_.failWritesAfter) {
            files_.failWritesAfter = 0;
            return false;
        }
        files_.failWritesAfter -= static_cast<long>(n);
        return true;
    }
    MemoryStreamFiles& files_;
    std::string name_;
};

}  // namespace

std::unique_ptr<ByteReader> HostStreamFiles::openRead(const std::string& name,
                                                      FileStatus& status) {
    const std::string path = fs_.hostPath(name);
    if (path.empty()) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        status = StatusOf(errno);
        return nullptr;
    }
    struct stat st;
    // Opening a directory for reading succeeds on the host, so it has to be caught here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        status = FileStatus::NotFound;
        return nullptr;
    }
    status = FileStatus::Ok;
    return std::make_unique<HostReader>(fd);
}

std::unique_ptr<ByteWriter> HostStreamFiles::create(const std::string& name, FileStatus& status) {
    const std::string path = fs_.hostPath(name);
    if (path.empty()) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    // An existing file loses its contents here, before the first write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        status = StatusOf(errno);
        return nullptr;
    }
    status = FileStatus::Ok;
    return std::make_unique<HostWriter>(fd);
}

bool HostStreamFiles::exists(const std::string& name) {
    const std::string path = fs_.hostPath(name);
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string HostStreamFiles::identity(const std::string& name) {
    const std::string path = fs_.hostPath(name);
    struct stat st;
    // Device and inode numbers name the file itself, so two paths to one file give the same text.
    // An empty result means there is no file to identify, and two empty results do not show a
    // match.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::unique_ptr<ByteReader> MemoryStreamFiles::openRead(const std::string& name,
                                                        FileStatus& status) {
    auto it = files.find(name);
    if (it == files.end()) {
        status = name.empty() ? FileStatus::InvalidName : FileStatus::NotFound;
        return nullptr;
    }
    status = FileStatus::Ok;
    return std::make_unique<StringByteReader>(it->second);
}

std::unique_ptr<ByteWriter> MemoryStreamFiles::create(const std::string& name,
                                                      FileStatus& status) {
    if (name.empty() || name.find_first_of("*?") != std::string::npos) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    // Adds the entry if it is new and empties it otherwise, so the file exists even if nothing is
    // written.
    files[name].clear();
    status = FileStatus::Ok;
    return std::make_unique<MemoryWriter>(*this, name);
}

std::size_t StringByteReader::read(char* buf, std::size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap. With 10 bytes and at_ at 8, a
    // request for 4 gives 2 and the next gives 0.
    const std::size_t k = std::min(n, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return k;
}

}  // namespace vellumar
