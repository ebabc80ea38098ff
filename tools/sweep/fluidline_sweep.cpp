// fluidline-sweep: run a base line description over a grid of parameter changes, on every
// core of this machine or through a job runner elsewhere, and gather the reports into one CSV
// table. docs/sweep.md describes the grammar, the table and the cluster workflow.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cluster.h"
#include "exactpoint.h"
#include "model/linestate.h"
#include "readinput.h"
#include "runner.h"
#include "sweep.h"
#include "table.h"

namespace {

const char usage[] =
    "usage: fluidline-sweep BASE.txt [--set PATH=VALUES]... [-j JOBS] [-o results.csv]\n"
    "                       [--group-seeds] [--exact] [--emit DIR]\n"
    "       fluidline-sweep --collect DIR [-o results.csv] [--group-seeds] [--exact]\n"
    "Runs fluidline on every point of the cross product of the --set values, changed from the\n"
    "base description, and writes one CSV row per point (standard output unless -o).\n"
    "  --set PATH=VALUES  PATH: length, seed, runlength, nrrun, machine[I].FIELD,\n"
    "                     machine[*].FIELD (FIELD: uptimemean, uptimesd, uptimem3,\n"
    "                     downtimemean, downtimesd, downtimem3, ratemax, q),\n"
    "                     buffer[J].capacity, buffer[*].capacity\n"
    "                     VALUES: comma-separated numbers, ranges a:b:step, integer ranges a..b\n"
    "  -j, --jobs JOBS    runs at once (default: the number of processors)\n"
    "  -o, --output FILE  write the table to FILE\n"
    "  --group-seeds      add a row per group of points that differ only in their seed\n"
    "  --exact            add the exact long-run figures of two-machine points\n"
    "                     (those of fluidline-exact) as exact.* columns\n"
    "  --emit DIR         write the descriptions, jobs.txt and slurm.sh into DIR; run nothing\n"
    "  --collect DIR      gather the reports left in DIR into the table\n"
    "  --help, --version\n"
    "Exit status: 0 all points ran, 1 some point failed, 2 bad arguments or input,\n"
    "3 a file could not be written, 130 interrupted.\n";

const char seehelp[] = " (fluidline-sweep --help shows the usage)";

[[noreturn]] void die(int status, const std::string &msg) {
    std::fprintf(stderr, "fluidline-sweep: %s\n", msg.c_str());
    std::exit(status);
}

bool executable(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The fluidline program: next to this program, else the first on PATH.
std::string findprogram() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string s(self, static_cast<size_t>(n));
        std::string next = s.substr(0, s.rfind('/') + 1) + "fluidline";
        if (executable(next))
            return next;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string d =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (d.empty() ? std::string(".") : d) + "/fluidline";
        if (executable(candidate))
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return "";
}

int seedcolumn(const std::vector<std::string> &paths) {
    for (size_t k = 0; k < paths.size(); k++)
        if (paths[k] == "seed")
            return static_cast<int>(k);
    return -1;
}

// Open the table's destination before any run, so that a bad -o fails at once.
std::FILE *openoutput(const std::string &path) {
    if (path.empty() || path == "-")
        return stdout;
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        die(2, "cannot write " + path + ": " + std::strerror(errno));
    return f;
}

int finish(std::FILE *out, const std::string &path, const std::vector<std::string> &paths,
           const std::vector<sweep::Row> &rows, int maxlength, bool groupseeds, bool exact) {
    bool ok =
        sweep::writetable(out, paths, rows, maxlength, groupseeds ? seedcolumn(paths) : -1, exact);
    ok = std::fflush(out) == 0 && !std::ferror(out) && ok;
    if (out != stdout)
        ok = std::fclose(out) == 0 && ok;
    if (!ok)
        die(3, "write error on " +
                   (path.empty() || path == "-" ? std::string("standard output") : path) + ": " +
                   std::strerror(errno));
    long failed = 0;
    for (const sweep::Row &r : rows)
        failed += r.outcome.ok ? 0 : 1;
    if (failed > 0)
        std::fprintf(stderr, "fluidline-sweep: %ld of %zu points failed\n", failed, rows.size());
    return failed > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string basepath, output, emitdir, collectdir;
    bool groupseeds = false, havejobs = false, exact = false;
    int jobs = 0;
    sweep::Sweep sw;
    std::vector<std::string> setargs;

    for (size_t a = 0; a < args.size(); a++) {
        const std::string &arg = args[a];
        // An option's value: the rest of "--opt=VALUE" or "-jVALUE", else the next argument.
        auto value = [&](const std::string &name) -> std::string {
            size_t eq = arg.find('=');
            if (arg.rfind("--", 0) == 0 && eq != std::string::npos)
                return arg.substr(eq + 1);
            if (arg.rfind("--", 0) != 0 && arg.size() > 2)
                return arg.substr(2);
            if (a + 1 >= args.size())
                die(2, name + ": a value is missing" + seehelp);
            return args[++a];
        };
        auto is = [&](const char *longname, const char *shortname) {
            std::string l = longname;
            return arg == l || arg.rfind(l + "=", 0) == 0 ||
                   (shortname && arg.rfind(shortname, 0) == 0);
        };
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("fluidline-sweep %s\n", FLUIDLINE_VERSION);
            return 0;
        } else if (is("--set", nullptr)) {
            setargs.push_back(value("--set"));
        } else if (is("--jobs", "-j")) {
            std::string v = value("-j");
            char *end = nullptr;
            errno = 0;
            long j = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || j < 1 || j > 4096)
                die(2, "-j " + v + ": expected a number of jobs from 1 to 4096");
            jobs = static_cast<int>(j);
            havejobs = true;
        } else if (is("--output", "-o")) {
            output = value("-o");
        } else if (arg == "--group-seeds") {
            groupseeds = true;
        } else if (arg == "--exact") {
            exact = true;
        } else if (is("--emit", nullptr)) {
            emitdir = value("--emit");
        } else if (is("--collect", nullptr)) {
            collectdir = value("--collect");
        } else if (arg.size() > 1 && arg[0] == '-') {
            die(2, "unknown option \"" + arg + "\"" + seehelp);
        } else if (!basepath.empty()) {
            die(2, "one base description only: \"" + basepath + "\" and \"" + arg + "\"");
        } else {
            basepath = arg;
        }
    }

    if (!collectdir.empty()) {
        if (!basepath.empty() || !setargs.empty() || havejobs || !emitdir.empty())
            die(2, "--collect takes only -o, --group-seeds and --exact");
        std::vector<std::string> paths;
        std::vector<sweep::Row> rows;
        int maxlength = 1;
        std::string err;
        if (!sweep::collect(collectdir, paths, rows, maxlength, err, exact))
            die(2, err);
        if (groupseeds && seedcolumn(paths) < 0)
            die(2, "--group-seeds: the sweep in " + collectdir + " does not vary the seed");
        std::FILE *out = openoutput(output);
        return finish(out, output, paths, rows, maxlength, groupseeds, exact);
    }

    if (basepath.empty())
        die(2, std::string("no base description") + seehelp);
    if (!emitdir.empty() && (havejobs || !output.empty() || exact))
        die(2, "--emit runs nothing: -j, -o and --exact do not apply (--exact goes with "
               "--collect)");
    std::string err;
    if (!report::readall(basepath, sw.base, err))
        die(2, err);
    if (!sweep::readtext(sw.base, err))
        die(2, basepath + ": " + err);
    for (const std::string &s : setargs) {
        sweep::Setting setting;
        if (!sweep::parsesetting(s, setting, err))
            die(2, err);
        sw.settings.push_back(setting);
    }
    if (!sweep::countpoints(sw, err))
        die(2, err);
    std::vector<std::string> paths;
    for (const sweep::Setting &s : sw.settings)
        paths.push_back(s.path.text);
    if (groupseeds && seedcolumn(paths) < 0)
        die(2, "--group-seeds needs a --set seed=...");

    // Every point is built and checked before anything runs, and solved exactly if asked. The
    // descriptions are kept for the runs unless they grow too many to keep.
    int maxlength = 1;
    std::vector<sweep::ExactCells> exacts(exact ? static_cast<size_t>(sw.points) : 0);
    sweep::ExactCache exactcache;
    std::vector<std::string> texts;
    const size_t keepbytes = size_t(256) << 20;
    size_t kept = 0;
    bool keep = emitdir.empty();
    for (long p = 0; p < sw.points; p++) {
        std::string text;
        if (!sweep::makepoint(sw, p, text, err))
            die(2, err);
        maxlength = std::max(maxlength, line.N);
        if (exact)
            exacts[static_cast<size_t>(p)] = exactcache.get(text);
        kept += text.size();
        if (keep && kept > keepbytes) {
            keep = false;
            std::vector<std::string>().swap(texts);
        }
        if (keep)
            texts.push_back(std::move(text));
    }

    if (!emitdir.empty()) {
        if (!sweep::emit(sw, emitdir, err))
            die(err.find("not an empty folder") != std::string::npos ? 2 : 3, err);
        std::fprintf(stderr,
                     "fluidline-sweep: %ld points in %s: run jobs.txt there, then "
                     "fluidline-sweep --collect %s\n",
                     sw.points, emitdir.c_str(), emitdir.c_str());
        return 0;
    }

    sweep::RunOptions opt;
    opt.program = findprogram();
    if (opt.program.empty())
        die(2, "cannot find the fluidline program next to fluidline-sweep or on PATH");
    opt.jobs = static_cast<int>(std::min<long>(havejobs ? jobs : sweep::cpucount(), sw.points));
    opt.progress = isatty(2);
    opt.texts = &texts;
    std::FILE *out = openoutput(output);
    std::vector<sweep::Outcome> outcomes;
    if (!sweep::runpoints(sw, opt, outcomes, err)) {
        if (out != stdout) { // no table rather than an empty one
            std::fclose(out);
            std::remove(output.c_str());
        }
        die(err.rfind("interrupted", 0) == 0 ? 130 : 3, err);
    }

    std::vector<sweep::Row> rows(static_cast<size_t>(sw.points));
    for (long p = 0; p < sw.points; p++) {
        sweep::Row &r = rows[static_cast<size_t>(p)];
        r.point = p + 1;
        std::vector<long> c = sweep::choices(sw, p);
        for (size_t k = 0; k < sw.settings.size(); k++)
            r.values.push_back(sweep::valuetext(sw.settings[k], sw.settings[k].values[c[k]]));
        r.outcome = std::move(outcomes[static_cast<size_t>(p)]);
        if (exact)
            r.exact = std::move(exacts[static_cast<size_t>(p)]);
    }
    return finish(out, output, paths, rows, maxlength, groupseeds, exact);
}
