#pragma once
// What every test of the tree needs around the programs it tests: running one with a given
// standard input and collecting what it left, starting one in the background, reading and
// writing whole files, and a scratch folder that removes itself.

#include <string>
#include <vector>

// What a finished program left: its exit status (128 + the signal that ended it, -1 when it
// could not be started), standard output and standard error.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Run argv[0] (a path) with the arguments argv, standard input from the text in, and env added
// to the environment (NAME=VALUE entries, each replacing an inherited one of its name).
Ran runprogram(const std::vector<std::string> &argv, const std::string &in = "",
               const std::vector<std::string> &env = {});

// Run a command line through /bin/sh, for tests of redirections, pipes and the working folder;
// otherwise as runprogram.
Ran runshell(const std::string &command, const std::string &in = "");

// A program started with standard input and output on /dev/null and standard error to the file
// errpath, env added to the environment as for runprogram, and, with group, in a process group
// of its own (to be stopped with its children); wait() waits for its end and returns its exit
// status as Ran's.
struct Started {
    int pid = 0;
    int wait();
};
Started start(const std::vector<std::string> &argv, const std::string &errpath,
              const std::vector<std::string> &env = {}, bool group = false);

// The bytes of a file ("" where it cannot be read), and a file made of the given bytes.
std::string slurp(const std::string &path);
void spit(const std::string &path, const std::string &text);

// A fresh folder under the temporary folder, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};
