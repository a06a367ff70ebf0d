#pragma once
// All the bytes of a descriptor up to its end, in one block of memory that
// grows without being copied, so that reading n bytes holds n bytes and not
// the twice as many of a buffer that doubles by copying.
//
//   std::optional<ReadBytes> input = readToEnd(STDIN_FILENO);
//   if (!input) return outOfMemory();
//   std::span<char> bytes = input->bytes();     // may be rewritten in place
//   input->shrink(decoded);                      // the pages after it are given back
//
// A read error ends the input where it happened, as the end of file does.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace sky {

class ReadBytes {
 public:
  ReadBytes() = default;
  ReadBytes(ReadBytes&& other) noexcept;
  ReadBytes& operator=(ReadBytes&& other) noexcept;
  ~ReadBytes();

  std::span<char> bytes() { return {data_, size_}; }
  std::string_view view() const { return {data_, size_}; }
  // Keeps the first `size` bytes (no more than there are) and gives the
  // memory after them back.
  void shrink(size_t size);

 private:
  friend std::optional<ReadBytes> readToEnd(int fd);
  // Room for `more` bytes after size_; false when there is none to be had.
  bool makeRoom(size_t more);
  void release();

  char* data_ = nullptr;  // a private anonymous mapping of capacity_ bytes
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// No value when there was no memory for all of it: nothing of it is kept.
std::optional<ReadBytes> readToEnd(int fd);

}  // namespace sky
