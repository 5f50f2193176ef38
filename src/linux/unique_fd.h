// The owner of a file descriptor: closes it in its destructor.
#pragma once

#include <unistd.h>

#include <utility>

namespace tovel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    // Gives up ownership: the caller closes the descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ != -1; }

private:
    // Linux releases the descriptor even when close fails (EINTR included),
    // so it is never closed twice.
    void reset() noexcept
    {
        if (fd_ != -1)
            ::close(std::exchange(fd_, -1));
    }

    int fd_ = -1;
};

}  // namespace tovel
