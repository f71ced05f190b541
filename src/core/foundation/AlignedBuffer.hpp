#pragma once
// A buffer for reads that bypass the page cache (O_DIRECT): its start is
// aligned to kAlignment, which covers every common logical block size.
// It is mapped for itself and unmapped at the end, so that its pages go back
// to the system with it: from the heap, a worker thread's buffer stays with
// that thread's malloc arena for the rest of the process's life.

#include <cstddef>

namespace ferrow {

class AlignedBuffer {
public:
    // O_DIRECT wants the buffer, the offsets and the lengths aligned to the
    // device's logical block; 16 KiB covers every common one.
    static constexpr std::size_t kAlignment = 16 * 1024;

    // `bytes` usable bytes from data(); data() is null when no memory could
    // be mapped.
    explicit AlignedBuffer(std::size_t bytes);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    unsigned char* data() const { return data_; }
    std::size_t size() const { return data_ ? bytes_ : 0; }

private:
    std::size_t bytes_;
    std::size_t mappedBytes_;
    unsigned char* mapped_ = nullptr;
    unsigned char* data_ = nullptr;
};

}  // namespace ferrow
