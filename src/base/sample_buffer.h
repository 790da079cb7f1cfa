// A fixed-size run of samples, zero-filled at creation, that owns its
// memory: a converted export band, a decoded or resized preview image. It
// is taken from calloc, so a large buffer arrives as fresh zero pages and
// nothing is written to it until the pool's threads write their samples;
// the request thread that allocates it neither clears nor first-touches
// megabytes of memory. A large buffer is also marked for transparent huge
// pages, so that those first touches fault 2 MiB at a time rather than
// 4 KiB: fewer faults, and fewer of the pool's threads queued on the
// process's page-table lock. Move-only, so a buffer is never copied by
// accident.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace velumora {

// Asks the system to back the whole 2 MiB pages inside [memory, memory +
// bytes) with huge pages when they are first touched; nothing for a buffer
// under 4 MiB. Advice only: a refusal changes nothing but speed.
void advise_huge_pages(void* memory, size_t bytes);

template <class T>
class SampleBuffer {
  static_assert(std::is_trivial_v<T>, "calloc's zero bytes must be valid values");

 public:
  SampleBuffer() = default;
  // `count` samples of value 0. Throws std::bad_alloc when the memory cannot
  // be had (or the byte size overflows).
  explicit SampleBuffer(size_t count) : size_(count) {
    if (count == 0) return;
    data_.reset(static_cast<T*>(std::calloc(count, sizeof(T))));
    if (!data_) throw std::bad_alloc();
    advise_huge_pages(data_.get(), count * sizeof(T));
  }

  static SampleBuffer copy_of(std::span<const T> samples) {
    SampleBuffer buffer(samples.size());
    if (!samples.empty()) std::memcpy(buffer.data(), samples.data(), samples.size_bytes());
    return buffer;
  }

  SampleBuffer(SampleBuffer&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
  SampleBuffer& operator=(SampleBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  operator std::span<T>() { return {data(), size_}; }              // NOLINT: a view, like a container's
  operator std::span<const T>() const { return {data(), size_}; }  // NOLINT

 private:
  struct Free {
    void operator()(T* memory) const { std::free(memory); }
  };
  std::unique_ptr<T[], Free> data_;
  size_t size_ = 0;
};

}  // namespace velumora
