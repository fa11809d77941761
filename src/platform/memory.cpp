#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vellumar {

namespace {
constexpr std::size_t LargePage = std::size_t{2} << 20;
}

ReservedMemory::ReservedMemory(std::size_t bytes) : bytes_(bytes) {
    // Whole large pages, one more than needed so that the span can start on
    // a large-page boundary; pages never touched cost nothing.
    const std::size_t whole = (bytes + LargePage - 1) / LargePage * LargePage;
    mapped_ = whole + LargePage;
    map_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                -1, 0);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(map_);
    const std::uintptr_t aligned = (start + LargePage - 1) & ~(LargePage - 1);
    data_ = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Advice, ignored where the host has no large pages.
    if (whole > 0) madvise(data_, whole, MADV_HUGEPAGE);
#endif
}

ReservedMemory::~ReservedMemory() {
    if (map_) munmap(map_, mapped_);
}

}  // namespace vellumar
