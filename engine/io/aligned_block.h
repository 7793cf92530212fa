// Heap blocks aligned to a page: the kernel copies file data into and out of
// them at full speed, which it does not for blocks a few bytes past a page start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace tollvik {

inline constexpr std::size_t kBlockAlignment = 4096;

struct AlignedBlockDelete {
    void operator()(std::uint8_t* block) const {
        ::operator delete[](block, std::align_val_t{kBlockAlignment});
    }
};

using AlignedBlock = std::unique_ptr<std::uint8_t[], AlignedBlockDelete>;

// Empty when the memory cannot be had.
inline AlignedBlock allocateAlignedBlock(std::size_t size) {
    return AlignedBlock(
        static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{kBlockAlignment}, std::nothrow)));
}

}  // namespace tollvik
