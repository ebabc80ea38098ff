#pragma once
// A fresh folder under the temporary directory for one test, removed with all in it.

#include <cstdlib>
#include <filesystem>
#include <string>

struct Scratch {
    std::string path;
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "commontest.XXXXXX").string();
        if (!mkdtemp(t.data()))
            std::abort();
        path = t;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};
