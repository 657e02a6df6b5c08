#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace engine::column {

/// Every buffer is followed by this many bytes that may be read, and written by the owner of a
/// `MutableBuffer` that has reserved room. Short values and the tails of bitmaps thus move as whole words.
inline constexpr size_t BUFFER_SLACK = 32;

/// `memcpy` for runs of any length, which columns and frames move at whatever offsets their rows and fields
/// leave them. A long `memcpy` becomes a string instruction that, on some processors, gets ten to forty
/// times slower when the target lies a few bytes ahead of the source within a page: a matter of where the
/// allocator happened to put two buffers. Shorter copies take vector loops, which are as fast at any
/// distance and, in pieces this long, as fast as one copy.
inline constexpr size_t COPY_PIECE = 2'048;
inline void copy_run(void* to, const void* from, size_t size) {
  for (size_t done = 0; done < size; done += COPY_PIECE) {
    std::memcpy(static_cast<char*>(to) + done, static_cast<const char*>(from) + done,
                size - done < COPY_PIECE ? size - done : COPY_PIECE);
  }
}

namespace detail {

/// The head of an allocation; the elements follow it.
struct alignas(16) Storage {
  std::atomic<size_t> holders;
  size_t capacity;  ///< In bytes, without the slack.

  void* data() { return this + 1; }

  /// Moves `storage`, which may be null and holds `used` elements, to where more than `more` fit behind them.
  [[gnu::returns_nonnull]] static Storage* grow(Storage* storage, size_t used, size_t more, size_t width);
  /// Gives up one hold.
  void release() noexcept;
};

alignas(16) inline constexpr char ZEROS[16 + BUFFER_SLACK] = {};

}  // namespace detail

template <class T>
class Buffer;

/// A growable run of plain values with one owner. Unlike a vector it initialises nothing:
///
///     auto sums = MutableBuffer<int64_t>::uninitialized(rows);
///     int64_t* out = sums.data();
///     for (size_t i = 0; i < rows; ++i) out[i] = a[i] + b[i];
///     return Column(ColumnType::INT8, PrimitiveArray<int64_t>(std::move(sums), validity));
///
/// Every element must be written before the buffer enters a column, those under NULL rows too.
template <class T>
class MutableBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MutableBuffer() = default;
  MutableBuffer(MutableBuffer&& other) noexcept { swap(other); }
  MutableBuffer& operator=(MutableBuffer&& other) noexcept {
    MutableBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~MutableBuffer() {
    if (begin_ != nullptr) storage()->release();
  }

  static MutableBuffer uninitialized(size_t size) {
    MutableBuffer buffer;
    buffer.extend(size);
    return buffer;
  }
  static MutableBuffer zeroed(size_t size) {
    MutableBuffer buffer = uninitialized(size);
    std::memset(static_cast<void*>(buffer.data()), 0, size * sizeof(T));
    return buffer;
  }

  size_t size() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  T* data() { return begin_; }
  const T* data() const { return begin_; }
  T* begin() { return begin_; }
  const T* begin() const { return begin_; }
  T* end() { return end_; }
  const T* end() const { return end_; }
  T& operator[](size_t i) { return begin_[i]; }
  const T& operator[](size_t i) const { return begin_[i]; }
  T& back() { return end_[-1]; }

  /// Makes room for `more` elements behind the present ones and returns where they would begin.
  T* reserve(size_t more) {
    if (more >= static_cast<size_t>(limit_ - end_)) [[unlikely]]
      grow(more);
    return end_;
  }
  /// Appends `count` elements for the caller to write, and returns the first.
  T* extend(size_t count) {
    T* first = reserve(count);
    end_ = first + count;
    return first;
  }
  void push(T value) { *extend(1) = value; }
  void append(const T* values, size_t count) {
    if (count != 0) copy_run(extend(count), values, count * sizeof(T));
  }
  /// Drops elements, or takes in those that were written into reserved room.
  void set_size(size_t size) { end_ = begin_ + size; }
  void clear() { end_ = begin_; }

 private:
  friend class Buffer<T>;

  MutableBuffer(detail::Storage* storage, size_t size)
      : begin_(static_cast<T*>(storage->data())),
        end_(begin_ + size),
        limit_(begin_ + storage->capacity / sizeof(T)) {}

  detail::Storage* storage() const {
    return begin_ == nullptr ? nullptr : reinterpret_cast<detail::Storage*>(begin_) - 1;
  }
  void swap(MutableBuffer& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(limit_, other.limit_);
  }
  void grow(size_t more) {
    const size_t used = size();
    detail::Storage* grown = detail::Storage::grow(storage(), used, more, sizeof(T));
    begin_ = static_cast<T*>(grown->data());
    end_ = begin_ + used;
    limit_ = begin_ + grown->capacity / sizeof(T);
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* limit_ = nullptr;
};

/// An immutable window on shared values. Copies share them and may be read and dropped on any thread.
/// `data()` is never null.
template <class T>
class Buffer {
 public:
  Buffer() = default;
  /// Takes the elements over without copying them, and leaves `buffer` empty.
  Buffer(MutableBuffer<T>&& buffer) noexcept : storage_(buffer.storage()), size_(buffer.size()) {
    if (storage_ != nullptr) data_ = buffer.begin_;
    buffer.begin_ = buffer.end_ = buffer.limit_ = nullptr;
  }
  Buffer(const Buffer& other) noexcept : storage_(other.storage_), data_(other.data_), size_(other.size_) {
    if (storage_ != nullptr) storage_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Buffer(Buffer&& other) noexcept { swap(other); }
  Buffer& operator=(Buffer other) noexcept {
    swap(other);
    return *this;
  }
  ~Buffer() {
    if (storage_ != nullptr) storage_->release();
  }

  /// One zero element, without an allocation.
  static Buffer single_zero() {
    Buffer buffer;
    buffer.size_ = 1;
    return buffer;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t i) const { return data_[i]; }

  /// The caller keeps the window inside this one.
  Buffer slice(size_t offset, size_t size) const {
    Buffer window = *this;
    window.data_ += offset;
    window.size_ = size;
    return window;
  }

  /// The same elements, growable: taken over if nobody else holds them, else copied.
  MutableBuffer<T> into_mutable() && {
    Buffer self = std::move(*this);
    if (self.storage_ != nullptr && self.data_ == self.storage_->data() &&
        self.storage_->holders.load(std::memory_order_acquire) == 1) {
      return MutableBuffer<T>(std::exchange(self.storage_, nullptr), self.size_);
    }
    MutableBuffer<T> copy;
    copy.append(self.data_, self.size_);
    return copy;
  }

 private:
  void swap(Buffer& other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  detail::Storage* storage_ = nullptr;
  const T* data_ = reinterpret_cast<const T*>(detail::ZEROS);
  size_t size_ = 0;
};

/// `memcpy` from one buffer into reserved room of another. It may run into the slack behind both, which
/// spares short values the call.
inline void copy_with_slack(char* to, const char* from, size_t size) {
  if (size <= 16) [[likely]] {
    std::memcpy(to, from, 16);
  } else if (size <= 32) {
    std::memcpy(to, from, 32);
  } else {
    std::memcpy(to, from, size);
  }
}

}  // namespace engine::column
