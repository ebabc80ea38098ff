/*
 * Judges a text by a trial read with the model's own reader, after turning down empty texts and
 * those with a line starting "throughput".
 */
#include "readinput.h"

#include <cstdio>

#include "model/input.h"
#include "model/linestate.h"

namespace report {

bool isdescription(const std::string &text) {
    if (text.empty() || text.rfind("throughput", 0) == 0 ||
        text.find("\nthroughput") != std::string::npos)
        return false;
    resetstate();
    char msg[INPUT_MSGLEN];
    return readmemory(text.data(), text.size(), msg, sizeof msg);
}

} // namespace report
