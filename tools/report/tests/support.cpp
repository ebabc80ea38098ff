/*
 * Shared helpers for the report tool tests. One group supplies input: simulate runs the fluidline
 * binary on a line description and hands back its standard output, while examples and description
 * provide such descriptions. The other group judges pictures: checkpng walks the chunks of a PNG
 * with be32 and crc32, and checksvg reads the root tag of an SVG as text. Failures are reported
 * through gtest macros, so the helpers must run inside a test. A failed ASSERT here leaves only
 * the helper, and the calling test goes on.
 */
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace reporttest {

namespace fs = std::filesystem;

std::string simulate(const std::string &description) {
    Ran r = runprogram({FLUIDLINE_BIN}, description);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return r.out;
}

std::vector<std::string> examples() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(EXAMPLES_DIR))
        if (e.path().extension() == ".txt")
            out.push_back(e.path().string());
    // Directory iteration has no specified order, so sorting is what makes the list the same on
    // every run.
    std::sort(out.begin(), out.end());
    return out;
}

static std::string machine(int i, const char *up, const char *down, const char *rate) {
    return "machine " + std::to_string(i) + "\n" + up + "\n" + down + "\nratemax " + rate +
           " q 1\n";
}

// length counts buffers and there is one machine more than that: length 3 comes with machines 0 to
// 3 and buffers 1 to 3. An unknown name is a non-fatal failure, so the caller still receives an
// empty string.
std::string description(const std::string &name) {
    const char *up1 = "uptimemean 100 uptimesd 100 uptimem3 6e6";
    const char *down1 = "downtimemean 10 downtimesd 10 downtimem3 6e3";
    const char *up2 = "uptimemean 200 uptimesd 100 uptimem3 15e6";
    const char *down2 = "downtimemean 20 downtimesd 20 downtimem3 48e3";
    if (name == "three")
        return "length 3\n" + machine(0, up1, down1, "1.5") + machine(1, up2, down2, "1.4") +
               machine(2, up1, down2, "1.3") + machine(3, up2, down1, "1.2") +
               "buffer 1 capacity 25\nbuffer 2 capacity 10\nbuffer 3 capacity 50\n"
               "seed 5\nrunlength 1e5\nnrrun 5\n";
    if (name == "onerun")
        return "length 1\n" + machine(0, up1, down1, "1.5") + machine(1, up2, down2, "1.2") +
               "buffer 1 capacity 25\nseed 17\nrunlength 2e4\nnrrun 1\n";
    if (name == "nan") // machine 1 never fails, so buffer 1 stays empty and it stays starved
        return "length 1\n" + machine(0, up1, down1, "1") +
               machine(1, "uptimemean 1e9 uptimesd 1e9 uptimem3 6e27", down2, "2") +
               "buffer 1 capacity 10\nseed 3\nrunlength 1e4\nnrrun 3\n";
    ADD_FAILURE() << "no description " << name;
    return "";
}

bool havegnuplot() {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::istringstream in(p);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // An empty PATH element stands for the current directory.
        std::string f = (dir.empty() ? "." : dir) + "/gnuplot";
        if (access(f.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The casts go through uint8_t because char may be signed: the byte 0x89 would otherwise widen to
// 0xffffff89 and spoil the upper bits. The caller must ensure that at + 3 is inside s.
static uint32_t be32(const std::string &s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

static uint32_t crc32(const std::string &s, size_t from, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = from; i < from + n; i++) {
        c ^= uint8_t(s[i]);
        // The mask 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
}

// A PNG: the signature, then chunks with good CRCs from IHDR to IEND; its size from IHDR.
void checkpng(const std::string &png, uint32_t width, uint32_t height) {
    // 8 bytes of signature, 25 for the IHDR chunk (13 of data and 12 around it) and 12 for an
    // empty IEND. This also keeps the fixed offsets read below inside the string.
    ASSERT_GT(png.size(), 8u + 25 + 12);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(be32(png, 8), 13u);
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), width);
    EXPECT_EQ(be32(png, 20), height);
    size_t at = 8;
    bool end = false, data = false;
    while (at + 12 <= png.size()) {
        uint32_t len = be32(png, at);
        // Must come before the CRC check, which reads len bytes of data and the four after them.
        ASSERT_LE(at + 12 + len, png.size());
        std::string type = png.substr(at + 4, 4);
        // The CRC covers the type and the data but not the length field, hence 4 + len bytes from
        // at + 4.
        EXPECT_EQ(be32(png, at + 8 + len), crc32(png, at + 4, 4 + len)) << type;
        data = data || type == "IDAT";
        at += 12 + len;
        if (type == "IEND") {
            end = true;
            break;
        }
    }
    EXPECT_TRUE(data);
    EXPECT_TRUE(end);
    // Nothing may follow IEND.
    EXPECT_EQ(at, png.size());
}

// An SVG: the root element svg with the given width and height, closed at the end.
void checksvg(const std::string &svg, int width, int height) {
    // After the XML declaration and any comments, the first element is svg.
    size_t at = 0;
    while (true) {
        at = svg.find('<', at);
        ASSERT_NE(at, std::string::npos);
        // Only declarations and comments are skipped; a DOCTYPE would end the loop and fail the
        // check below.
        if (svg.compare(at, 2, "<?") == 0 || svg.compare(at, 4, "<!--") == 0) {
            at = svg.find('>', at);
            ASSERT_NE(at, std::string::npos);
            continue;
        }
        break;
    }
    ASSERT_EQ(svg.compare(at, 4, "<svg"), 0) << svg.substr(at, 40);
    ASSERT_TRUE(std::isspace(static_cast<unsigned char>(svg[at + 4])));
    size_t end = svg.find('>', at);
    ASSERT_NE(end, std::string::npos);
    std::string tag = svg.substr(at, end - at + 1);
    EXPECT_NE(tag.find("width=\"" + std::to_string(width) + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("height=\"" + std::to_string(height) + "\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << tag;
    size_t close = svg.rfind("</svg>");
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(svg.find_first_not_of(" \t\r\n", close + 6), std::string::npos);
}

} // namespace reporttest
