#pragma once
// Helpers of the sweep tests: running a program, temporary folders, reading and writing files,
// and reading the CSV table back.

#include <map>
#include <string>
#include <vector>

// What a finished program left: its exit status (or 128 + signal), standard output and error.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Run argv[0] with the arguments argv, standard input from the text in, and env added to the
// environment (NAME=VALUE entries; a PATH entry replaces the inherited one).
Ran runprogram(const std::vector<std::string> &argv, const std::string &in = "",
               const std::vector<std::string> &env = {});

// A program started with standard input and output on /dev/null and standard error to the file
// errpath, and env added to the environment as for runprogram; wait() waits for its end and
// returns its exit status (or 128 + signal).
struct Started {
    int pid = 0;
    int wait();
};
Started start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const std::string &errpath);

// The processes whose parent is pid; and those with all their descendants, from /proc.
std::vector<int> children(int pid);
std::vector<int> descendants(int pid);

// Whether process pid is gone, waiting up to 2 s for it to go (a process whose parent ended
// before it is reaped by another).
bool ended(int pid);

// A fresh temporary folder, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

std::string slurp(const std::string &path);
void spit(const std::string &path, const std::string &text);

// A CSV table read back: the header's names and each row's fields by name.
struct Table {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<size_t> widths; // number of fields of each row, header first
};
Table readtable(const std::string &csv);
