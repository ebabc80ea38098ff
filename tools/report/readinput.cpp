#include "readinput.h"

#include <cstdio>

#include "model/input.h"
#include "model/linestate.h"

namespace report {

bool isdescription(const std::string &text) {
    if (text.empty() || text.rfind("throughput", 0) == 0 ||
        text.find("\nthroughput") != std::string::npos)
        return false;
    std::string buf = text;
    std::FILE *in = fmemopen(buf.data(), buf.size(), "r");
    if (!in)
        return false;
    resetstate();
    char msg[INPUT_MSGLEN];
    bool ok = readinput(in, msg, sizeof msg);
    std::fclose(in);
    return ok;
}

} // namespace report
