// Zeroed memory for the large tables of the colour reduction (the histogram, its colours and
// their sort's spare room), which a pass touches all over. Taken page by page, such a table costs
// one page fault per 4 KiB, and on a virtual machine a fault can cost as much as the pass's own
// work; on Linux the memory is asked for in 2 MiB pages where the system allows that. Elsewhere
// it is the system's zeroed pages.
#pragma once

#include <cstddef>

namespace pixport::quantize_detail {

// `bytes` of zeroed memory, or null when there is none to be had.
void* zeroed_memory(std::size_t bytes);
// Gives back what zeroed_memory(bytes) returned (null is ignored).
void free_zeroed_memory(void* memory, std::size_t bytes);

// An array of `count` zeroed T (T is trivial, all-zero bytes a valid value) in such memory.
template <typename T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    ~ZeroedArray() { free_zeroed_memory(data_, count_ * sizeof(T)); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept : data_(other.data_), count_(other.count_) {
        other.data_ = nullptr;
        other.count_ = 0;
    }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            free_zeroed_memory(data_, count_ * sizeof(T));
            data_ = other.data_;
            count_ = other.count_;
            other.data_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }

    // False (and empty) when the memory could not be had.
    bool allocate(std::size_t count) {
        *this = ZeroedArray();
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) return false;
        data_ = static_cast<T*>(zeroed_memory(count * sizeof(T)));
        if (data_ == nullptr) return false;
        count_ = count;
        return true;
    }
    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace pixport::quantize_detail
