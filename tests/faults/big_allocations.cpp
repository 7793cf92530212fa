// Replaces the array forms of operator new and delete, plain and aligned, for
// the whole test program. Each block carries its size in front of it, so the
// count knows what a delete[] gives back.
#include "big_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kBig = 0x100000;
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void count(std::size_t size) {
    if (size < kBig) return;
    const std::size_t now = ++live;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

// The size sits in the word just before the block handed out; `offset` bytes
// of header keep that block at the alignment asked for.
void* allocate(std::size_t size, std::size_t alignment = kHeader) noexcept {
    const std::size_t offset = alignment < kHeader ? kHeader : alignment;
    void* raw = nullptr;
    if (::posix_memalign(&raw, offset, size + offset) != 0) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(raw) + offset;
    reinterpret_cast<std::size_t*>(block)[-1] = size;
    count(size);
    return block;
}

void release(void* pointer, std::size_t alignment = kHeader) noexcept {
    if (pointer == nullptr) return;
    const std::size_t offset = alignment < kHeader ? kHeader : alignment;
    if (static_cast<std::size_t*>(pointer)[-1] >= kBig) --live;
    std::free(static_cast<unsigned char*>(pointer) - offset);
}

}  // namespace

void* operator new[](std::size_t size) {
    void* pointer = allocate(size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    void* pointer = allocate(size, static_cast<std::size_t>(alignment));
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}

namespace faults {

BigAllocations bigAllocations() { return {live.load(), peak.load()}; }
void resetBigAllocationPeak() { peak = live.load(); }

}  // namespace faults
