/*
 * Maps kAlignment bytes more than asked for, so that an aligned start with the full usable length
 * after it always fits inside the mapping.
 */
#include "foundation/AlignedBuffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace ferrow {

AlignedBuffer::AlignedBuffer(std::size_t bytes) : bytes_(bytes), mappedBytes_(bytes + kAlignment) {
    void* p = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    mapped_ = static_cast<unsigned char*>(p);
    const auto at = reinterpret_cast<std::uintptr_t>(mapped_);
    // A start 4096 bytes past a boundary moves up by 12288; the outer remainder makes the step 0,
    // not 16384, for one already aligned.
    data_ = mapped_ + (kAlignment - at % kAlignment) % kAlignment;
}

AlignedBuffer::~AlignedBuffer() {
    if (mapped_) ::munmap(mapped_, mappedBytes_);
}

}  // namespace ferrow
