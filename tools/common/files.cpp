/*
 * Reads whole inputs into memory under a byte limit, opens input streams, and writes a text out as
 * a file. readall() and readfile() share readopen(), which works on a stream already open and
 * leaves the closing to them; the first words a failure as a message, the second leaves it in
 * errno. openinput() hands the stream itself out, to be given back to closeinput().
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace common {

namespace {

enum ReadStatus : int { READ_OK, READ_FOLDER, READ_FAILED, READ_TOOBIG };

// Read the open file f into text, at most limit bytes of it; on READ_TOOBIG text holds the
// first limit bytes, on READ_FAILED error is the errno.
ReadStatus readopen(std::FILE *f, std::string &text, size_t limit, int &error) {
    text.clear();
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return READ_FOLDER;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // text never grows past limit, so the subtraction cannot wrap. With limit 100000 a first
        // block of 65536 leaves 34464; a second full block is cut to that and refused, while an
        // input of exactly limit bytes passes.
        bool big = n > limit - text.size();
        text.append(buf, big ? limit - text.size() : n);
        if (big)
            return READ_TOOBIG;
    }
    error = errno;
    return std::ferror(f) ? READ_FAILED : READ_OK;
}

} // namespace

std::string sizetext(size_t bytes) {
    // A unit is used only when it divides evenly, so the text is exact: 1536 KiB stays "1536 KiB",
    // 1500 gives "1500 bytes", and 0 falls through to bytes.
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
    int e = 0;
    ReadStatus st = readopen(f, text, limit, e);
    if (!std_in)
        std::fclose(f);
    if (st != READ_OK)
        text.clear();
    if (st == READ_FOLDER)
        err = "cannot read " + name + ": it is a folder";
    else if (st == READ_TOOBIG)
        err = name + ": larger than " + sizetext(limit) + ", more than any input of this program";
    else if (st == READ_FAILED)
        err = "cannot read " + name + ": " + std::strerror(e);
    return st == READ_OK;
}

std::FILE *openinput(const std::string &path, std::string &name, std::string &err) {
    if (path.empty() || path == "-") {
        name = "standard input";
        return stdin;
    }
    name = path;
    std::FILE *in = std::fopen(path.c_str(), "r");
    if (!in)
        err = path + ": " + std::strerror(errno);
    return in;
}

void closeinput(std::FILE *in) {
    if (in && in != stdin)
        std::fclose(in);
}

bool readfile(const std::string &path, std::string &text, size_t limit) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int e = 0;
    ReadStatus st = readopen(f, text, limit, e);
    std::fclose(f);
    // Set after fclose(), which may change errno itself.
    if (st != READ_OK)
        errno = st == READ_TOOBIG ? EFBIG : e;
    return st == READ_OK;
}

bool writefile(const std::string &path, const std::string &text, std::string &err) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() stands before ok so that the file is closed after a short write too; its result
    // counts because buffered bytes may fail only there.
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok)
        err = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

} // namespace common
