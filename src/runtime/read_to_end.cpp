/*
 * Reads a descriptor until its end into one anonymous mapping that grows as needed. Room is made
 * before each read, so read() never gets a zero length, whose result of 0 would look like the end.
 * ReadBytes owns the mapping: moving hands it over and leaves the source empty.
 */
#include "runtime/read_to_end.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sky {
namespace {

constexpr size_t kFirstCapacity = size_t{1} << 20;
constexpr size_t kReadSize = size_t{1} << 16;

size_t pageRounded(size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

ReadBytes::ReadBytes(ReadBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReadBytes& ReadBytes::operator=(ReadBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ReadBytes::~ReadBytes() { release(); }

void ReadBytes::release() {
  if (data_) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool ReadBytes::makeRoom(size_t more) {
  if (capacity_ - size_ >= more) return true;
  const size_t wanted = std::max({kFirstCapacity, capacity_ * 2, pageRounded(size_ + more)});
  // The kernel moves the pages themselves: nothing is copied, and only what
  // was written is resident.
  void* grown =
      data_ ? mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
            : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The old mapping, if there was one, is still intact and owned here, so release() can unmap it.
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = wanted;
  return true;
}

void ReadBytes::shrink(size_t size) {
  size_ = std::min(size, size_);
  // At least one page stays, since mremap refuses a new size of zero. With 4096-byte pages, 5000
  // bytes keep 8192.
  const size_t kept = pageRounded(std::max<size_t>(size_, 1));
  if (data_ && kept < capacity_ && mremap(data_, capacity_, kept, 0) != MAP_FAILED)
    capacity_ = kept;
}

std::optional<ReadBytes> readToEnd(int fd) {
  ReadBytes input;
  for (;;) {
    if (!input.makeRoom(kReadSize)) return std::nullopt;
    const ssize_t n = read(fd, input.data_ + input.size_, input.capacity_ - input.size_);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends the input as end of file does; nullopt means only that no
    // room could be made.
    if (n <= 0) return input;
    input.size_ += static_cast<size_t>(n);
  }
}

}  // namespace sky
