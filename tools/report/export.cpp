#include "export.h"

#include <charconv>
#include <cmath>

#include "tquantile.h"

namespace report {

using json = nlohmann::ordered_json;

namespace {

const char *nonfinitename(double x) { return std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"; }

// Set obj[key] to x, or to null with obj["nonfinite"][flagkey] naming what x was.
void put(json &obj, const std::string &key, double x, const std::string &flagkey) {
    if (std::isfinite(x)) {
        obj[key] = x;
    } else {
        obj[key] = nullptr;
        obj["nonfinite"][flagkey] = nonfinitename(x);
    }
}

void put(json &obj, const std::string &key, double x) { put(obj, key, x, key); }

void putarray(json &obj, const std::string &key, const std::vector<double> &xs) {
    json a = json::array();
    for (size_t k = 0; k < xs.size(); k++) {
        if (std::isfinite(xs[k])) {
            a.push_back(xs[k]);
        } else {
            a.push_back(nullptr);
            obj["nonfinite"][key + "[" + std::to_string(k) + "]"] = nonfinitename(xs[k]);
        }
    }
    obj[key] = std::move(a);
}

json figure(const Figure &f, int nrrun) {
    json o = json::object();
    put(o, "mean", f.mean);
    put(o, "stdev", f.stdev);
    std::optional<double> ci = ci95(f, nrrun);
    if (ci)
        put(o, "ci95", *ci);
    else
        o["ci95"] = nullptr;
    return o;
}

} // namespace

json tojson(const Report &r) {
    json j = json::object();
    j["format"] = "fluidline-report";
    j["version"] = 1;

    json p = json::object();
    p["length"] = r.length;
    json ms = json::array();
    for (const MachineEcho &m : r.machines) {
        json o = json::object();
        o["machine"] = m.machine;
        put(o, "uptimemean", m.uptimemean);
        put(o, "uptimesd", m.uptimesd);
        put(o, "uptimem3", m.uptimem3);
        put(o, "downtimemean", m.downtimemean);
        put(o, "downtimesd", m.downtimesd);
        put(o, "downtimem3", m.downtimem3);
        put(o, "ratemax", m.ratemax);
        ms.push_back(std::move(o));
    }
    p["machines"] = std::move(ms);
    json bs = json::array();
    for (const BufferEcho &b : r.buffers) {
        json o = json::object();
        o["buffer"] = b.buffer;
        put(o, "capacity", b.capacity);
        bs.push_back(std::move(o));
    }
    p["buffers"] = std::move(bs);
    p["seed"] = r.seed;
    put(p, "runlength", r.runlength);
    p["nrrun"] = r.nrrun;
    j["parameters"] = std::move(p);

    j["throughput"] = figure(r.throughput, r.nrrun);
    put(j, "meanflowtime", r.meanflowtime);

    json buffers = json::array();
    for (int b = 0; b < r.length; b++) {
        json o = json::object();
        o["buffer"] = b + 1;
        o["meancontent"] = figure(r.meancontent[b], r.nrrun);
        o["stdvcontent"] = figure(r.stdvcontent[b], r.nrrun);
        json d = json::object();
        putarray(d, "edges", r.distributions[b].edges);
        putarray(d, "fractions", r.distributions[b].fractions);
        o["distribution"] = std::move(d);
        buffers.push_back(std::move(o));
    }
    j["buffers"] = std::move(buffers);

    json machines = json::array();
    for (int m = 0; m <= r.length; m++) {
        json o = json::object();
        o["machine"] = m;
        o["fractionmaxrate"] = figure(r.fractionmaxrate[m], r.nrrun);
        o["meandurationmaxrate"] = figure(r.meandurationmaxrate[m], r.nrrun);
        machines.push_back(std::move(o));
    }
    j["machines"] = std::move(machines);
    return j;
}

std::string shortest(double x) {
    if (!std::isfinite(x))
        return nonfinitename(x);
    // Plain decimals for the usual magnitudes (500000 rather than 5e+05), exponents beyond.
    double a = std::fabs(x);
    bool fixed = a == 0 || (a >= 1e-5 && a < 1e16);
    char buf[400];
    auto [p, ec] = fixed ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, ec == std::errc() ? p : buf);
}

std::string tocsv(const Report &r) {
    std::string out = "section,index,mean,stdev,ci95\n";
    auto row = [&](const char *section, int index, const Figure &f) {
        std::optional<double> ci = ci95(f, r.nrrun);
        out += std::string(section) + "," + (index < 0 ? "" : std::to_string(index)) + "," +
               shortest(f.mean) + "," + shortest(f.stdev) + "," + (ci ? shortest(*ci) : "") + "\n";
    };
    row("throughput", -1, r.throughput);
    for (int b = 0; b < r.length; b++) {
        row("meancontent", b + 1, r.meancontent[b]);
        row("stdvcontent", b + 1, r.stdvcontent[b]);
    }
    out += "meanflowtime,," + shortest(r.meanflowtime) + ",,\n";
    for (int m = 0; m <= r.length; m++) {
        row("fractionmaxrate", m, r.fractionmaxrate[m]);
        row("meandurationmaxrate", m, r.meandurationmaxrate[m]);
    }
    return out;
}

} // namespace report
