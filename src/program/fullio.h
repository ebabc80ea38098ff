#pragma once
// Moving a whole buffer through a descriptor (a pipe, a socket, a file): the loops that retry
// after a signal and after a short count, shared by the worker, the sweep's runner and the
// Python module's pool.

#include <cstddef>

// Read n bytes from fd into buf. Returns 1 when they all came, 0 when the input ended before
// the first byte, -1 on an error or an input that ended part way.
int readfull(int fd, void *buf, size_t n);

// Write the n bytes of buf to fd. Returns false on an error (errno tells) or a write that
// took nothing.
bool writefull(int fd, const void *buf, size_t n);

// writefull() for a socket, sent with MSG_NOSIGNAL: a peer that is gone makes it return false
// instead of raising SIGPIPE.
bool sendfull(int fd, const void *buf, size_t n);
