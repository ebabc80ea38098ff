#pragma once
// A figure's one name, as every program writes it (docs/names.md): the figure's name with the
// buffer or machine it is of in brackets, "meancontent[1]", "fractionmaxrate[0]", or bare for
// a figure of the whole line ("throughput", index < 0).

#include <string>

namespace common {

inline std::string indexedname(const std::string &name, int index) {
    if (index < 0)
        return name;
    std::string s = name;
    s += '[';
    s += std::to_string(index);
    s += ']';
    return s;
}

} // namespace common
