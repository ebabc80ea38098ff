/*
 * Moves whole buffers through descriptors by repeating the system call from where the last one
 * stopped; both senders share one loop and differ only in the call they pass it.
 */
#include "program/fullio.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

int readfull(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        // With n = 8, input ending at got = 0 gives 0, but at got = 3 gives -1.
        if (r <= 0)
            return r == 0 && got == 0 ? 0 : -1;
        got += static_cast<size_t>(r);
    }
    return 1;
}

// Write all of buf through put, which is write() or send() with its flags.
template <typename Put> static bool putfull(const void *buf, size_t n, Put put) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = put(p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A zero count ends the loop, since repeating it might never progress.
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool writefull(int fd, const void *buf, size_t n) {
    return putfull(buf, n, [fd](const char *p, size_t k) { return write(fd, p, k); });
}

bool sendfull(int fd, const void *buf, size_t n) {
    return putfull(buf, n, [fd](const char *p, size_t k) { return send(fd, p, k, MSG_NOSIGNAL); });
}
