#pragma once
// A value in a JSON table of flat records, as every program's JSON writes one: a number, or,
// where it is not finite (which JSON cannot hold), null with a record in the "nonfinite" table
// naming its table, row and column and what it was ("nan", "inf", "-inf"). Header only: it
// needs nlohmann-json, which the programs that write JSON link.

#include <cmath>
#include <cstddef>

#include <nlohmann/json.hpp>

namespace common {

inline void putvalue(nlohmann::ordered_json &record, const char *column, double x,
                     nlohmann::ordered_json &nonfinite, const char *table, size_t row) {
    if (std::isfinite(x)) {
        record[column] = x;
        return;
    }
    record[column] = nullptr;
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    f["table"] = table;
    f["row"] = row;
    f["column"] = column;
    f["value"] = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    nonfinite.push_back(std::move(f));
}

} // namespace common
