// An owned file descriptor of the Linux layers, closed when dropped.
#pragma once

#include <unistd.h>

namespace qm::files {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

}  // namespace qm::files
