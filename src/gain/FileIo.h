#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gain {

// Writes all of `n` bytes at `offset`, leaving the descriptor's offset
// alone (pwrite, retried). false with `err`.
bool WriteFullyAt(int fd, const void* p, std::size_t n, std::uint64_t offset, int& err);

// platform::WriteFully, with the errno of a failure in `err`.
bool WriteOrSay(int fd, const void* p, std::uint64_t n, int& err);

// One line for a failed write of `path`.
std::string WriteError(const std::string& path, int err);

}  // namespace gain
