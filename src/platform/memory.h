// Large spans of memory from the host, for structures (the block cache) that
// are read at random all over: the host backs a span as it is first touched,
// and may back it with large pages, so that reading it at random misses the
// processor's address translations less often.
#pragma once

#include <cstddef>

namespace vellumar {

class ReservedMemory {
  public:
    // `bytes` of zeroed memory, aligned to 64. Throws std::bad_alloc when the
    // host has no room.
    explicit ReservedMemory(std::size_t bytes);
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return bytes_; }

  private:
    void* map_ = nullptr;  // the mapping as the host gave it
    std::size_t mapped_ = 0;
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace vellumar
