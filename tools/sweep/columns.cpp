/*
 * Builds and takes apart the table's column names. statcolumn() adds a statistic's suffix,
 * figurename() removes ".mean", and readheader() uses both to pair a figure's column with its
 * interval column.
 */
#include "columns.h"

#include <map>

namespace sweep {

namespace {

// The length test comes first, since s.size() - t.size() would wrap around for a suffix longer
// than s.
bool endswith(const std::string &s, const char *suffix) {
    std::string t = suffix;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

} // namespace

std::string statcolumn(const std::string &figure, int stat) { return figure + statsuffix[stat]; }

std::string figurename(const std::string &name) {
    const std::string mean = statsuffix[STAT_MEAN];
    return endswith(name, statsuffix[STAT_MEAN]) ? name.substr(0, name.size() - mean.size()) : name;
}

// For kind,point,seed,status,nseeds,throughput.mean,throughput.stdev,throughput.ci95,message the
// status column is 3, the parameters are {seed}, and the one figure is throughput with column 5
// and ci95 7.
bool readheader(const std::vector<std::string> &head, TableHeader &h) {
    h = TableHeader{};
    int ncol = static_cast<int>(head.size());
    for (int c = 0; c < ncol && h.status < 0; c++)
        if (head[c] == COL_STATUS)
            h.status = c;
    if (ncol < 3 || head[0] != COL_KIND || head[1] != COL_POINT || h.status < 0)
        return false;
    h.parameters.assign(head.begin() + 2, head.begin() + h.status);
    // The intervals are collected in a pass of their own because they stand after the mean that
    // refers to them.
    std::map<std::string, int> ci95; // the last column of each FIGURE.ci95
    for (int c = h.status + 1; c < ncol; c++)
        if (endswith(head[c], statsuffix[STAT_CI95]))
            ci95[head[c]] = c;
    for (int c = h.status + 1; c < ncol; c++) {
        const std::string &col = head[c];
        if (col == COL_NSEEDS || col == COL_MESSAGE || endswith(col, statsuffix[STAT_STDEV]) ||
            endswith(col, statsuffix[STAT_CI95]))
            continue;
        FigureColumn f;
        f.name = figurename(col);
        f.column = c;
        f.spread = endswith(col, statsuffix[STAT_MEAN]);
        auto it = ci95.find(statcolumn(f.name, STAT_CI95));
        if (f.spread && it != ci95.end())
            f.ci95 = it->second;
        h.figures.push_back(std::move(f));
    }
    return true;
}

} // namespace sweep
