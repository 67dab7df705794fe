// A large, contiguous buffer filled once, shared by the writer and the
// benchmark's floor so that both pay the same for their memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace tavro {

// Anonymous memory for the large buffers: aligned to 2 MiB and offered to
// transparent huge pages, which cuts the page faults of filling ~100 MB by a
// factor of 512. Where the kernel refuses, ordinary pages serve.
template <class T>
class PageBuffer {
 public:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  PageBuffer() = default;
  explicit PageBuffer(std::size_t count) : count_(count) {
    bytes_ = (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    const std::size_t span = bytes_ + kHuge;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto *base = static_cast<unsigned char *>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = (kHuge - address % kHuge) % kHuge;
    if (head != 0) munmap(base, head);
    munmap(base + head + bytes_, kHuge - head);
    data_ = reinterpret_cast<T *>(base + head);
    madvise(data_, bytes_, MADV_HUGEPAGE);
  }
  PageBuffer(PageBuffer &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  PageBuffer &operator=(PageBuffer &&other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  ~PageBuffer() { reset(); }

  T *data() noexcept { return data_; }
  const T *data() const noexcept { return data_; }
  std::size_t size() const noexcept { return count_; }
  void fill(T value) noexcept { std::fill_n(data_, count_, value); }

 private:
  void reset() noexcept {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = nullptr;
  }
  T *data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace tavro
