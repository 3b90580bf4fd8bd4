#pragma once
// Buffers for password material: wiped when they grow and when they die, so
// no stale copy of a password stays behind in freed memory (best effort).
// Below both front ends, so the core and the run can use them too.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace lumenwick::cipher {

// Zeroes n bytes at p. Volatile stores, so the compiler cannot drop them as
// stores to memory that is about to be freed; the buffers are small.
inline void WipeMemory(void* p, std::size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  for (std::size_t k = 0; k < n; ++k) q[k] = 0;
}

template <typename T>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& o) noexcept : data_(std::move(o.data_)), size_(o.size_), cap_(o.cap_) {
    o.size_ = o.cap_ = 0;
  }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      Clear();
      data_ = std::move(o.data_);
      size_ = o.size_;
      cap_ = o.cap_;
      o.size_ = o.cap_ = 0;
    }
    return *this;
  }
  ~Secret() { Clear(); }

  void push_back(T v) {
    if (size_ == cap_) Grow();
    data_[size_++] = v;
  }
  void pop_back() { data_[--size_] = T{}; }
  T back() const { return data_[size_ - 1]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::basic_string_view<T> view() const { return {data_.get(), size_}; }
  void Clear() {
    if (data_) WipeMemory(data_.get(), cap_ * sizeof(T));
    data_.reset();
    size_ = cap_ = 0;
  }

 private:
  void Grow() {
    const std::size_t cap = std::max<std::size_t>(64, cap_ * 2);
    auto bigger = std::make_unique<T[]>(cap);
    std::copy(data_.get(), data_.get() + size_, bigger.get());
    if (data_) WipeMemory(data_.get(), cap_ * sizeof(T));
    data_ = std::move(bigger);
    cap_ = cap;
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// An allocator that wipes what it gives back: a vector of values taken
// from a password, such as its code page values, leaves none behind when it
// grows or dies.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

template <typename T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

}  // namespace lumenwick::cipher
