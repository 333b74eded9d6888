#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gain {

// Reads exactly `n` bytes at `offset` (pread, retried); false at the end of
// the file or on an error (errno then says which).
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t n);
// Writes all of `n` bytes at the descriptor's offset. false with `err`.
bool WriteAll(int fd, const void* p, std::size_t n, int& err);
// The same at `offset`, leaving the descriptor's offset alone.
bool WriteAllAt(int fd, const void* p, std::size_t n, std::uint64_t offset, int& err);

// One line for a failed write of `path`.
std::string WriteError(const std::string& path, int err);

// Owns a descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    void Reset();
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

}  // namespace gain
