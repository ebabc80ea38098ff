// Replay saved inputs through a fuzz target's body without the fuzzer: the seed corpus and
// every finding kept as a regression. Usage: fuzzreplay reader|simulation PATH...; a PATH that
// is a folder stands for the files in it. Any finding aborts; the status is 0 otherwise.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "reader") != 0 && std::strcmp(argv[1], "simulation"))) {
        std::fprintf(stderr, "usage: fuzzreplay reader|simulation PATH...\n");
        return 2;
    }
    bool reader = std::strcmp(argv[1], "reader") == 0;
    std::vector<std::filesystem::path> files;
    for (int a = 2; a < argc; a++) {
        std::filesystem::path p = argv[a];
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "fuzzreplay: no inputs\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    if (!std::freopen("/dev/null", "w", stdout))
        return 2;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", f.c_str());
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
        if (reader)
            fuzzreader(data, bytes.size());
        else
            fuzzsimulation(data, bytes.size());
    }
    std::fprintf(stderr, "fuzzreplay: %zu inputs replayed\n", files.size());
    return 0;
}
