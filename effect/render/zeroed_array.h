// Zero-filled working memory of one render call: where it comes from
// (BufferAllocator) and the one array type that owns it (ZeroedArray). The
// frame's grid planes (GridBuffer) and the stages' temporaries (ScratchArray)
// are both ZeroedArrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace quellith {

// Where the render's working memory comes from. The default hands out zeroed
// memory straight from the system: large blocks as fresh pages (on Linux
// 2 MiB-aligned and marked for huge pages, so that a frame faults in tens of
// pages instead of tens of thousands; on Windows committed virtual memory),
// small ones from calloc. Untouched pages of a block cost nothing. Tests
// substitute an allocator that fails at a chosen allocation. Allocate throws
// std::bad_alloc on failure; the memory is always zero-filled. Release gets
// back the pointer and byte count that Allocate handed out.
class BufferAllocator {
  public:
    virtual ~BufferAllocator() = default;
    virtual void* Allocate(std::size_t bytes);
    virtual void Release(void* p, std::size_t bytes) noexcept;
};

// A zero-filled array of `count` plain values (floats, ints, doubles) taken
// from a BufferAllocator; frees itself on every exit. Counts are checked in
// 64 bits before anything is allocated: a negative count, or one whose byte
// size does not fit, throws std::bad_alloc.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivial<T>::value, "zeroed memory must be a valid T");

  public:
    ZeroedArray() = default;
    ZeroedArray(BufferAllocator& alloc, int64_t count) { Reset(alloc, count); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& o) noexcept : alloc_(o.alloc_), data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    // Frees what this array held and takes over o's array.
    ZeroedArray& operator=(ZeroedArray&& o) noexcept {
        if (this != &o) {
            Free();
            alloc_ = o.alloc_;
            data_ = o.data_;
            size_ = o.size_;
            o.data_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    ~ZeroedArray() { Free(); }

    // Releases any old array and allocates `count` zeroed values.
    void Reset(BufferAllocator& alloc, int64_t count) {
        Free();
        if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(alloc.Allocate(std::size_t(count) * sizeof(T)));
        alloc_ = &alloc;
        size_ = std::size_t(count);
    }
    void Free() noexcept {
        if (data_) alloc_->Release(data_, size_ * sizeof(T));
        data_ = nullptr;
        size_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    BufferAllocator* alloc_ = nullptr;
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// A zero-filled float plane of the working grid, owned by the frame.
using GridBuffer = ZeroedArray<float>;

// A stage's temporaries (kernels, lines, blocks), released when the stage ends.
template <class T>
using ScratchArray = ZeroedArray<T>;

}  // namespace quellith
