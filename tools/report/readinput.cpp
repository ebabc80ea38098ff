#include "readinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace report {

bool readall(const std::string &path, std::string &text, std::string &err) {
    bool std_in = path.empty() || path == "-";
    std::FILE *f = std_in ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    bool bad = std::ferror(f);
    int e = errno;
    if (!std_in)
        std::fclose(f);
    if (bad) {
        err = "cannot read " + (std_in ? std::string("standard input") : path) + ": " +
              std::strerror(e);
        return false;
    }
    return true;
}

} // namespace report
