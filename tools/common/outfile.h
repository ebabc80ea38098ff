#pragma once
// Output files that are either whole or absent. A regular file (or a new one) is written to a
// temporary file beside it and renamed into place only once it is complete and checked; until
// then the old file, if any, is untouched, and on any failure, exit or stop signal (SIGINT,
// SIGTERM, SIGHUP) only the temporary file is removed. A device or FIFO is written directly and
// never removed. A SIGKILL leaves the temporary file, named ".NAME.XXXXXX" beside NAME, and the
// old file untouched.

#include <cstdio>
#include <string>
#include <vector>

namespace common {

class OutFile {
  public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile() { discard(); }

    // Open path for writing. False with a message naming path when it cannot be written.
    bool open(const std::string &path, std::string &err);
    // The stream to write to, or nullptr before open().
    std::FILE *stream() const { return f; }
    // The descriptor of the stream, for a child process to write to.
    int fd() const;
    // Whether the file is written in place (a device or FIFO) rather than through a temporary.
    bool direct() const { return temp.empty(); }
    // The file being written: the temporary file, or path itself when direct.
    const std::string &writing() const { return direct() ? path : temp; }
    // Flush and close the stream, then move the temporary file into place. False with a
    // message (and the temporary file removed) on a write error.
    bool commit(std::string &err);
    // Close the stream and move the temporary file into place without writing through the
    // stream: for a file that a child process wrote to fd(). check, when given, judges the
    // finished temporary file (false with a message in err keeps the old file).
    bool commitchecked(bool (*check)(const std::string &file, std::string &err), std::string &err);
    // Close and remove the temporary file; the old file stays as it was.
    void discard();

  private:
    std::string path, temp, dest; // as given; the temporary file; what it replaces
    std::FILE *f = nullptr;
};

// Note a scratch folder of this program's own, to be emptied and removed on a stop signal or at
// exit as the temporary files are; false when too many are noted. keeponstop() withdraws it,
// before the folder's owner removes it itself.
bool removeonstop(const std::string &dir);
void keeponstop(const std::string &dir);

// Whether the files a and b exist and are the same file (one inode).
bool samefile(const std::string &a, const std::string &b);

// A message when output is the same file as one of inputs, else "". The caller refuses it.
std::string outputisinput(const std::string &output, const std::vector<std::string> &inputs);

} // namespace common
