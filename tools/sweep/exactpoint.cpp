/*
 * Solves the line held in the global line and returns its figures or the reason there are none.
 * exactpoint() checks the model, then uses the exact solver for two machines and the approximation
 * for other lengths; ExactCache puts a map in front of it.
 */
#include "exactpoint.h"

#include "approx.h"
#include "exact.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"

namespace sweep {

ExactCells exactpoint() {
    ExactCells e;
    char check[INPUT_MSGLEN];
    if (!checkmodel(check, sizeof check)) {
        e.message = check;
        return e;
    }
    // A length of 1 means one buffer between two machines.
    if (line.N != 1) {
        e.message = "not a two-machine line (length " + std::to_string(line.N) + ")";
        ApproxFigures a;
        char amsg[700] = "";
        if (approxline(a, amsg, sizeof amsg)) {
            e.approx.push_back(a.throughput);
            // Entry 0 is skipped, as buffers are numbered from 1.
            e.approx.insert(e.approx.end(), a.meancontent.begin() + 1, a.meancontent.end());
            e.approx.push_back(a.residual);
            e.approx.push_back(a.flags.empty() ? 0 : 1);
            e.approxmessage = approxflagtext(a);
        } else {
            e.approxmessage = amsg;
        }
        return e;
    }
    ExactFigures f;
    char msg[512] = "";
    if (!exactline(f, msg, sizeof msg)) {
        e.message = msg;
        return e;
    }
    e.ok = true;
    e.values = exactvalues(f);
    return e;
}

std::vector<double> exactvalues(const ExactFigures &f) {
    std::vector<double> v;
    for (const ExactFigure &x : EXACT_FIGURES)
        v.push_back(x.value(f));
    return v;
}

ExactCells ExactCache::get(const std::string &text) {
    // The run settings come last in a written description, from its seed on.
    std::string key = text.substr(0, text.rfind("\nseed "));
    auto it = known.find(key);
    // exactpoint() reads line and not text, so line must hold this very description when the key
    // is new. Refusals are stored too and are not tried again.
    if (it == known.end())
        it = known.emplace(key, exactpoint()).first;
    return it->second;
}

} // namespace sweep
