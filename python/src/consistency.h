#pragma once
// The engine's consistency failure inside a library caller: fatal() throws this, carrying the
// message exactly as the program would print it, so that the caller's process goes on.

#include <stdexcept>
#include <string>

struct ConsistencyFailure : std::runtime_error {
    explicit ConsistencyFailure(const std::string &text) : std::runtime_error(text) {}
};
