#pragma once
// Helpers of the sweep tests beyond the tree's test support: the processes a program started,
// and reading the CSV table back.

#include <map>
#include <string>
#include <vector>

#include "support/testsupport.h"

// The processes whose parent is pid; and those with all their descendants, from /proc.
std::vector<int> children(int pid);
std::vector<int> descendants(int pid);

// Whether process pid is gone, waiting up to 2 s for it to go (a process whose parent ended
// before it is reaped by another).
bool ended(int pid);

// A CSV table read back: the header's names and each row's fields by name.
struct Table {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<size_t> widths; // number of fields of each row, header first
};
Table readtable(const std::string &csv);
