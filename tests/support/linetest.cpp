#include "support/linetest.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/check.h"
#include "model/input.h"

std::string readtext(const std::string &text) {
    std::FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!in)
        return "fmemopen failed";
    char msg[INPUT_MSGLEN];
    bool ok = readinput(in, msg, sizeof msg);
    std::fclose(in);
    return ok ? "" : msg;
}

std::string acceptstext(const std::string &text) {
    std::string msg = readtext(text);
    if (!msg.empty())
        return msg;
    char buf[INPUT_MSGLEN];
    return checkline(buf, sizeof buf) ? "" : buf;
}

std::string uniformline(int N, int seed, double runlength, int nrrun) {
    std::ostringstream s;
    s << "length " << N << "\n";
    for (int i = 0; i <= N; i++)
        s << "machine " << i
          << " uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 downtimesd 10"
             " downtimem3 6e3 ratemax 1 q 1\n";
    for (int j = 1; j <= N; j++)
        s << "buffer " << j << " capacity 10\n";
    s << "seed " << seed << " runlength " << runlength << " nrrun " << nrrun << "\n";
    return s.str();
}

std::string filetext(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
