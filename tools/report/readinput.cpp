#include "readinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "model/input.h"
#include "model/linestate.h"

namespace report {

std::string sizetext(size_t bytes) {
    if (bytes >= (size_t{1} << 30) && bytes % (size_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool readall(const std::string &path, std::string &text, std::string &err, size_t limit) {
    bool std_in = path.empty() || path == "-";
    std::string name = std_in ? std::string("standard input") : path;
    std::FILE *f = std_in ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!std_in)
            std::fclose(f);
        err = "cannot read " + name + ": it is a folder";
        return false;
    }
    text.clear();
    char buf[65536];
    size_t n;
    bool big = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (n > limit - text.size()) {
            big = true;
            break;
        }
        text.append(buf, n);
    }
    bool bad = !big && std::ferror(f);
    int e = errno;
    if (!std_in)
        std::fclose(f);
    if (big) {
        text.clear();
        err = name + ": larger than " + sizetext(limit) + ", more than any input of this program";
        return false;
    }
    if (bad) {
        err = "cannot read " + name + ": " + std::strerror(e);
        return false;
    }
    return true;
}

bool isdescription(const std::string &text) {
    if (text.empty() || text.rfind("throughput", 0) == 0 ||
        text.find("\nthroughput") != std::string::npos)
        return false;
    resetstate();
    char msg[INPUT_MSGLEN];
    return readmemory(text.data(), text.size(), msg, sizeof msg);
}

} // namespace report
