#pragma once
// Running another program: a child process with its standard input, output and error given
// as files or descriptors of ours, started with posix_spawn, and its end collected.

#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace common {

// What one of the child's descriptors 0, 1 and 2 is: inherited from us (the default), one of
// our descriptors, or a file opened for it.
struct ChildFile {
    int fd = -1;           // ours, given to the child in its place
    std::string path = {}; // or a file to open with flags (mode 0600 when made)
    int flags = 0;
};
ChildFile fromfd(int fd);
ChildFile readfrom(const std::string &path); // read only
ChildFile writeto(const std::string &path);  // made or emptied
ChildFile devnull(bool output);              // /dev/null, for reading or for writing

// A program to run.
struct Child {
    std::string program = {};           // its path, or with search a name looked up on PATH
    bool search = false;                // look program up on PATH, as a shell does
    std::vector<std::string> argv = {}; // its arguments, argv[0] first
    std::string dir = {};               // its working folder; empty: ours. Paths in files are ours.
    ChildFile files[3] = {};            // its standard input, output and error
    const posix_spawnattr_t *attr = nullptr; // signal mask, defaults, group; none: inherited
};

// Start c with our environment. Returns 0 with pid set, or the errno why it could not start
// (the program missing or not runnable, a file that would not open, no processes left).
int spawn(const Child &c, pid_t &pid);

// Wait for pid to end (through interruptions) and reap it; returns its wait status.
int reap(pid_t pid);

} // namespace common
