/*
 * Finds processes through /proc and signal 0, and turns CSV text into rows keyed by column name. A
 * process tree is built by repeating the one-level search for children, each time a fresh scan of
 * /proc.
 */
#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "csv.h"

std::vector<int> children(int pid) {
    std::vector<int> kids;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = slurp(e.path().string() + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read after the last one.
        size_t paren = stat.rfind(')');
        char state;
        int ppid = 0;
        if (paren != std::string::npos &&
            std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            kids.push_back(std::stoi(name));
    }
    return kids;
}

std::vector<int> descendants(int pid) {
    std::vector<int> all = children(pid);
    // Indexing stays valid while push_back grows the vector, and the loop reaches the processes it
    // adds.
    for (size_t k = 0; k < all.size(); k++)
        for (int c : children(all[k]))
            all.push_back(c);
    return all;
}

bool ended(int pid) {
    for (int k = 0; k < 200; k++) {
        // Signal 0 only tests for existence; a zombie still counts as present until it is reaped.
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        usleep(10000);
    }
    return false;
}

Table readtable(const std::string &csv) {
    Table t;
    common::CsvTable rows;
    common::CsvError e;
    if (!common::readcsv(csv, rows, e))
        ADD_FAILURE() << "not CSV: " << common::csverror(e);
    for (size_t r = 0; r < rows.rows.size(); r++) {
        const std::vector<std::string> &f = rows.rows[r];
        // Widths keep the true field count, since fields beyond the header are dropped below.
        t.widths.push_back(f.size());
        if (r == 0) {
            t.header = f;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < f.size() && k < t.header.size(); k++)
            row[t.header[k]] = f[k];
        t.rows.push_back(row);
    }
    return t;
}
