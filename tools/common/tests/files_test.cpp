#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/testsupport.h"

TEST(Files, SizeText) {
    const std::pair<size_t, const char *> sizes[] = {
        {size_t{64} << 20, "64 MiB"}, {size_t{256} << 20, "256 MiB"},
        {size_t{3} << 30, "3 GiB"},   {65536, "64 KiB"},
        {1000, "1000 bytes"},         {(size_t{1} << 20) + 1, "1048577 bytes"}};
    for (const auto &[bytes, text] : sizes)
        EXPECT_EQ(common::sizetext(bytes), text);
}

// A file of exactly the limit is read whole; one byte more is refused, by readall with a
// message that states the limit and nothing kept, by readfile with EFBIG and the first limit
// bytes kept (what a run's standard error is cut to).
TEST(Files, ReadUpToTheLimit) {
    TempDir dir;
    std::string path = dir.path + "/f", err, text;
    std::string body(70000, 'x'); // more than one read's buffer
    body[69999] = 'y';
    ASSERT_TRUE(common::writefile(path, body, err)) << err;
    for (size_t limit : {size_t{70000}, size_t{70001}}) {
        EXPECT_TRUE(common::readall(path, text, err, limit)) << err;
        EXPECT_EQ(text, body);
        EXPECT_TRUE(common::readfile(path, text, limit));
        EXPECT_EQ(text, body);
    }
    EXPECT_FALSE(common::readall(path, text, err, 69999));
    EXPECT_EQ(err, path + ": larger than 69999 bytes, more than any input of this program");
    EXPECT_TRUE(text.empty());
    errno = 0;
    EXPECT_FALSE(common::readfile(path, text, 65536));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(text, body.substr(0, 65536));
}

TEST(Files, RefusedFilesAndTheirMessages) {
    TempDir dir;
    std::string text = "old", err, missing = dir.path + "/none";
    EXPECT_FALSE(common::readall(missing, text, err));
    EXPECT_EQ(err, "cannot open " + missing + ": No such file or directory");
    EXPECT_FALSE(common::readall(dir.path, text, err));
    EXPECT_EQ(err, "cannot read " + dir.path + ": it is a folder");
    errno = 0;
    EXPECT_FALSE(common::readfile(missing, text, 100));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(common::readfile(dir.path, text, 100));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(common::writefile(missing + "/f", "x", err));
    EXPECT_EQ(err, "cannot write " + missing + "/f: No such file or directory");
    EXPECT_FALSE(common::writefile("/dev/full", std::string(100000, 'x'), err));
    EXPECT_EQ(err, "cannot write /dev/full: No space left on device");
}

// An input operand: standard input for none or "-", else the file, or why it cannot be read.
TEST(Files, InputOperand) {
    TempDir dir;
    std::string name, err, path = dir.file("line.txt");
    for (const char *none : {"", "-"}) {
        EXPECT_EQ(common::openinput(none, name, err), stdin);
        EXPECT_EQ(name, "standard input");
    }
    ASSERT_TRUE(common::writefile(path, "length 1\n", err)) << err;
    std::FILE *in = common::openinput(path, name, err);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(name, path);
    char buf[16] = {};
    EXPECT_NE(std::fgets(buf, sizeof buf, in), nullptr);
    EXPECT_STREQ(buf, "length 1\n");
    common::closeinput(in);
    EXPECT_EQ(common::openinput(dir.file("none"), name, err), nullptr);
    EXPECT_EQ(err, dir.file("none") + ": No such file or directory");
}
