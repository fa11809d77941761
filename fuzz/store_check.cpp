// Fuzz target: arbitrary bytes as a store file, through the structure
// checker and the dump. Neither may crash, hang or read out of bounds, and a
// file the checker passes must also dump without a fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "store/structure_check.h"
#include "store/key_space_dump.h"

namespace {

class BytesFile : public vellumar::BlockFile {
  public:
    BytesFile(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    vellumar::FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        if (n == 0 || n > blockCount()) return vellumar::FileStatus::NotFound;
        std::copy_n(bytes_.begin() + (n - 1) * vellumar::BlockSize, vellumar::BlockSize, buf);
        return vellumar::FileStatus::Ok;
    }
    vellumar::FileStatus writeBlock(std::uint32_t, const std::uint8_t*) override {
        return vellumar::FileStatus::NoSpace;
    }
    std::uint32_t blockCount() override {
        return static_cast<std::uint32_t>(bytes_.size() / vellumar::BlockSize);
    }
    vellumar::FileStatus commit() override { return vellumar::FileStatus::Ok; }
    vellumar::FileStatus truncate(std::uint32_t) override { return vellumar::FileStatus::NoSpace; }
    const std::string& name() const override { return name_; }

  private:
    std::basic_string<std::uint8_t> bytes_;
    std::string name_ = "fuzz";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BytesFile file(data, size);
    const vellumar::CheckResult check = vellumar::CheckStore(file);
    const vellumar::DumpResult dump = vellumar::DumpStore(file);
    if (check.ok && !dump.ok) std::abort();
    return 0;
}
