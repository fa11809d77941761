// Byte-stream files: the text files that export writes and import reads,
// reached by the same typed names as block files. Block files come in whole
// 512-byte blocks; these hold any number of bytes.
//
// Promises. A reader hands out the file's bytes in order and then 0 bytes; a
// writer appends, can patch bytes already written (a header count), and
// reports every failed write. HostStreamFiles resolves names through the
// HostFileSystem rules; MemoryStreamFiles keeps files in a map for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace vellumar {

class ByteReader {
  public:
    virtual ~ByteReader() = default;
    // Reads up to n bytes into buf; 0 at the end of the file (or after a
    // failure, which failed() then tells).
    virtual std::size_t read(char* buf, std::size_t n) = 0;
    virtual bool failed() const = 0;
};

class ByteWriter {
  public:
    virtual ~ByteWriter() = default;
    // Appends the bytes; false when they could not all be written.
    virtual bool write(std::string_view bytes) = 0;
    // Overwrites bytes already written at the offset.
    virtual bool writeAt(std::uint64_t offset, std::string_view bytes) = 0;
    // Makes the file durable and closes it; false on failure.
    virtual bool close() = 0;
};

class StreamFiles {
  public:
    virtual ~StreamFiles() = default;
    // Opens an existing file for reading; nothing (status NotFound,
    // InvalidName or Cancelled) when it cannot be opened.
    virtual std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) = 0;
    // Creates the file, emptying one of that name.
    virtual std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) = 0;
    // True when a file of that name exists (an empty one included).
    virtual bool exists(const std::string& name) = 0;
    // What tells an existing file apart from every other (two names of one
    // file give the same); empty when there is no such file.
    virtual std::string identity(const std::string& name) = 0;
};

class HostStreamFiles : public StreamFiles {
  public:
    explicit HostStreamFiles(HostFileSystem& fs) : fs_(fs) {}
    std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) override;
    std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) override;
    bool exists(const std::string& name) override;
    std::string identity(const std::string& name) override;

  private:
    HostFileSystem& fs_;
};

// Files in memory by name. failWritesAfter >= 0 lets only that many more
// bytes be written (a full disk).
class MemoryStreamFiles : public StreamFiles {
  public:
    std::map<std::string, std::string> files;
    long failWritesAfter = -1;

    std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) override;
    std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) override;
    bool exists(const std::string& name) override { return files.count(name) != 0; }
    // The name itself: a test names the open database as it is known here.
    std::string identity(const std::string& name) override { return name; }
};

// A reader over bytes held in memory (fuzzing, tests).
class StringByteReader : public ByteReader {
  public:
    explicit StringByteReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(char* buf, std::size_t n) override;
    bool failed() const override { return false; }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

}  // namespace vellumar
