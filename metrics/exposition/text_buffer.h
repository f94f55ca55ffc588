#pragma once

// A growable byte buffer for formatting in place. Unlike a std::string it never fills the room
// it makes: the text encoder writes every byte of a family once, and zeroing hundreds of
// kilobytes per family first would cost a pass of its own.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "metrics/exposition/encoding_tuning.h"

namespace mailtally::metrics {

class TextBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }

  // A pointer to the end with room for at least `bytes` more; commit says how far was written.
  char* reserve(std::size_t bytes) {
    if (capacity_ - size_ < bytes) {
      grow(bytes);
    }
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  void append(std::string_view text) {
    char* out = reserve(text.size());
    std::memcpy(out, text.data(), text.size());
    size_ += text.size();
  }
  void push_back(char c) {
    *reserve(1) = c;
    ++size_;
  }
  TextBuffer& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  TextBuffer& operator+=(char c) {
    push_back(c);
    return *this;
  }

 private:
  void grow(std::size_t bytes) {
    std::size_t capacity = capacity_ == 0 ? encoding_tuning::kFirstTextBufferBytes : 2 * capacity_;
    while (capacity - size_ < bytes) {
      capacity *= 2;
    }
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) {
      std::memcpy(larger.get(), data_.get(), size_);
    }
    data_ = std::move(larger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace mailtally::metrics
