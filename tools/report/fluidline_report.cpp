// fluidline-report: read a fluidline report (the summary and the content distributions) and
// write its figures as JSON, with 95% confidence intervals, or as CSV.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "export.h"
#include "readinput.h"
#include "reportparse.h"
#include "statesparse.h"

static const char usage[] =
    "usage: fluidline-report [--json | --csv] [--states FILE] [--description FILE] [REPORT]\n"
    "Reads the report that fluidline writes (from the file REPORT, or standard input when it is\n"
    "absent or \"-\") and writes its figures on standard output.\n"
    "  --json     JSON: the parameters, the figures (figure, index, mean, stdev, ci95) and\n"
    "             the buffers' content distributions, each a list of flat records (the default)\n"
    "  --csv      CSV: one row per figure: figure,index,mean,stdev,ci95\n"
    "  --states FILE  add the state split and the bottleneck that fluidline --states FILE\n"
    "             wrote beside the report: fractionstarved, fractionempty, ... per machine\n"
    "             and buffer, and the bottleneck\n"
    "  --description FILE  the line description the report was simulated from: the JSON's\n"
    "             parameters gain each machine's q, which the report does not echo (null\n"
    "             without it); refused unless its parameters are the report's\n"
    "  -h, --help print this text\n"
    "  --version  print the version\n"
    "ci95 is the 95% confidence half-width of the mean over the recorded runs (Student's t with\n"
    "nrrun-1 degrees of freedom); it is null (JSON) or empty (CSV) when nrrun is 1.\n"
    "Exit status: 0 done, 2 bad arguments or input that is not a complete report (one line on\n"
    "standard error says where and what), 3 output could not be written.\n";

int main(int argc, char **argv) {
    bool csv = false;
    std::string path, statespath, descpath;
    bool havepath = false, havestates = false, havedesc = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("fluidline-report %s\n", FLUIDLINE_VERSION);
            return 0;
        }
        if (std::strcmp(a, "--json") == 0) {
            csv = false;
        } else if (std::strcmp(a, "--csv") == 0) {
            csv = true;
        } else if (std::strcmp(a, "--states") == 0 || std::strncmp(a, "--states=", 9) == 0) {
            // --states FILE, or --states=FILE.
            bool joined = a[8] == '=';
            if ((!joined && i + 1 == argc) || (joined && a[9] == '\0') || havestates) {
                std::fprintf(stderr, "fluidline-report: %s\n%s",
                             havestates ? "more than one --states" : "--states needs a file",
                             usage);
                return 2;
            }
            statespath = joined ? a + 9 : argv[++i];
            havestates = true;
        } else if (std::strcmp(a, "--description") == 0 ||
                   std::strncmp(a, "--description=", 14) == 0) {
            bool joined = a[13] == '=';
            if ((!joined && i + 1 == argc) || (joined && a[14] == '\0') || havedesc) {
                std::fprintf(
                    stderr, "fluidline-report: %s\n%s",
                    havedesc ? "more than one --description" : "--description needs a file", usage);
                return 2;
            }
            descpath = joined ? a + 14 : argv[++i];
            havedesc = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "fluidline-report: unknown option \"%s\"\n%s", a, usage);
            return 2;
        } else if (havepath) {
            std::fprintf(stderr, "fluidline-report: more than one input file\n%s", usage);
            return 2;
        } else {
            path = a;
            havepath = true;
        }
    }

    std::string text, err;
    if (!report::readall(path, text, err)) {
        std::fprintf(stderr, "fluidline-report: %s\n", err.c_str());
        return 2;
    }
    report::Report r;
    report::ParseError perr;
    if (!report::parsereport(text, r, perr)) {
        std::string why = report::isdescription(text) ? std::string(report::DESCRIPTIONHINT)
                                                      : report::formaterror(perr);
        std::fprintf(stderr, "fluidline-report: %s\n", why.c_str());
        return 2;
    }
    if (havedesc) {
        std::string dtext;
        if (!report::readall(descpath, dtext, err) || !report::takeq(dtext, r, err)) {
            std::fprintf(stderr, "fluidline-report: %s: %s\n", descpath.c_str(), err.c_str());
            return 2;
        }
    }
    report::Split split;
    if (havestates) {
        std::string stext;
        if (!report::readall(statespath, stext, err) || !report::parsesplit(stext, split, err) ||
            !report::splitmatches(split, r, err)) {
            std::fprintf(stderr, "fluidline-report: %s: %s\n", statespath.c_str(), err.c_str());
            return 2;
        }
    }
    std::string out;
    if (csv) {
        out = report::tocsv(r) + (havestates ? report::splitcsv(split, r.nrrun) : "");
    } else {
        nlohmann::ordered_json j = report::tojson(r);
        if (havestates)
            report::addsplit(j, split, r.nrrun);
        out = j.dump(2) + "\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "fluidline-report: cannot write the output: %s\n",
                     std::strerror(errno));
        return 3;
    }
    return 0;
}
