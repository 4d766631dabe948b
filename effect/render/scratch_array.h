// A zero-filled array of plain values (floats, ints, doubles) taken from a
// BufferAllocator and released when it goes out of scope: the temporaries of
// one stage (kernels, lines, blocks), as opposed to the frame's grid buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "render_types.h"

namespace quellith {

template <class T>
class ScratchArray {
    static_assert(std::is_trivial<T>::value, "zeroed memory must be a valid T");

  public:
    // Throws std::bad_alloc when `count` is negative or its byte size does not
    // fit, before anything is allocated.
    ScratchArray(BufferAllocator& alloc, int64_t count) : alloc_(alloc) {
        if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(alloc.Allocate(std::size_t(count) * sizeof(T)));
    }
    ~ScratchArray() { alloc_.Release(data_); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    BufferAllocator& alloc_;
    T* data_;
};

}  // namespace quellith
