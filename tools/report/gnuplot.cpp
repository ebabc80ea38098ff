#include "gnuplot.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "outfile.h"
#include "process.h"
#include "program/fullio.h"
#include "program/status.h"

namespace report {

std::string scriptnumber(double x, const char *fmt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, x);
    return buf;
}

std::string datum(double x) {
    if (!std::isfinite(x))
        return "NaN";
    return scriptnumber(x, "%.17g");
}

namespace {

// A scratch directory removed with its files when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path, error;        // path empty, and error why, when none could be made
    std::vector<std::string> files; // the names of the files in it to remove
};

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = base + "/fluidline-plot.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Stop signals wait while it is made and noted, so that none can leave it behind.
    sigset_t stops, saved;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &saved);
    if (mkdtemp(buf.data())) {
        path = buf.data();
        if (!common::removeonstop(path)) {
            rmdir(path.c_str());
            path.clear();
            error = "too many scratch folders at once";
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (path.empty() && error.empty())
        error = std::string("cannot make a directory in ") + base + ": " + std::strerror(errno);
}

ScratchDir::~ScratchDir() {
    if (path.empty())
        return;
    for (const std::string &f : files)
        unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
    common::keeponstop(path);
}

// What is read of gnuplot's messages: its first lines are all a message uses.
constexpr size_t MAXMESSAGES = 65536;

// The first few lines of gnuplot's messages, joined for a one-line report.
std::string firstlines(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line) && n < 4) {
        if (line.find_first_not_of(" \t^") == std::string::npos)
            continue;
        if (!out.empty())
            out += " | ";
        out += line;
        n++;
    }
    return out;
}

// Whether a finished picture is whole: a PNG ends in its IEND chunk, an SVG in its closing
// tag. gnuplot ends with status 0 even when a write of its picture failed (a full disk), so
// its status alone does not tell.
bool pngcomplete(const std::string &file, std::string &err) {
    static const unsigned char head[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const unsigned char tail[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::ifstream f(file, std::ios::binary);
    char a[8] = {}, z[12] = {};
    f.read(a, sizeof a);
    bool ok = f.gcount() == 8 && std::memcmp(a, head, 8) == 0;
    if (ok) {
        f.seekg(-12, std::ios::end);
        f.read(z, sizeof z);
        ok = f.gcount() == 12 && std::memcmp(z, tail, 12) == 0;
    }
    if (!ok)
        err = "gnuplot wrote an incomplete PNG picture (no end chunk; a full disk?)";
    return ok;
}

bool svgcomplete(const std::string &file, std::string &err) {
    std::ifstream f(file, std::ios::binary);
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    std::streamoff from = size > 256 ? size - 256 : 0;
    f.seekg(from);
    std::string last(static_cast<size_t>(size - from), '\0');
    f.read(last.data(), static_cast<std::streamsize>(last.size()));
    size_t end = last.find_last_not_of(" \t\r\n");
    bool ok = f && size > 0 && end != std::string::npos && end >= 5 &&
              last.compare(end - 5, 6, "</svg>") == 0;
    if (!ok)
        err = "gnuplot wrote an incomplete SVG picture (no closing </svg>; a full disk?)";
    return ok;
}

// Run gnuplot in dir, whose data files are written, as rungnuplot() tells.
int runin(ScratchDir &dir, const std::string &script, const std::string &outpath, PlotFormat format,
          std::string &err) {
    dir.files.push_back("gnuplot.err");
    common::OutFile pic;
    if (!pic.open(outpath, err))
        return status::WRITEERROR;
    // A device or FIFO cannot be checked once written: the picture goes to the scratch folder
    // first, and is copied there only when whole.
    std::string scratchpic = dir.path + "/picture";
    int out = pic.fd();
    if (pic.direct()) {
        dir.files.push_back("picture");
        out = open(scratchpic.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) {
            err = "cannot write " + scratchpic + ": " + std::strerror(errno);
            return status::WRITEERROR;
        }
    }
    std::string errpath = dir.path + "/gnuplot.err";
    int errfd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2]; // the script
    if (errfd < 0 || pipe2(in, O_CLOEXEC) != 0) {
        err = std::string("cannot set up gnuplot: ") + std::strerror(errno);
        if (errfd >= 0)
            close(errfd);
        if (pic.direct())
            close(out);
        return status::FAILED;
    }

    common::Child c{.program = "gnuplot",
                    .search = true,
                    .argv = {"gnuplot"},
                    .dir = dir.path,
                    .files = {common::fromfd(in[0]), common::fromfd(out), common::fromfd(errfd)}};
    pid_t pid = 0;
    int spawnerr = common::spawn(c, pid);
    close(in[0]);
    close(errfd);
    if (pic.direct())
        close(out);
    if (spawnerr != 0) {
        close(in[1]);
        err = std::string("cannot run gnuplot: ") + std::strerror(spawnerr) +
              (spawnerr == ENOENT ? " (install gnuplot, e.g. the Debian package gnuplot-nox)" : "");
        return status::FAILED;
    }

    // gnuplot may stop reading early: a write to it then fails instead of killing us.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    bool sent = writefull(in[1], script.data(), script.size());
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int wstatus = common::reap(pid);

    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
        std::string messages;
        common::readfile(errpath, messages, MAXMESSAGES); // what came of it, if anything
        std::string msg = firstlines(messages);
        err = "gnuplot failed" +
              (WIFEXITED(wstatus) ? " with status " + std::to_string(WEXITSTATUS(wstatus))
                                  : std::string(" on a signal")) +
              (msg.empty() ? "" : ": " + msg);
        return status::FAILED;
    }
    if (!sent) {
        err = "gnuplot did not read the whole script";
        return status::FAILED;
    }
    auto complete = format == PlotFormat::PNG ? pngcomplete : svgcomplete;
    const std::string &made = pic.direct() ? scratchpic : pic.writing();
    struct stat st {};
    if (stat(made.c_str(), &st) != 0 || st.st_size == 0) {
        err = "gnuplot wrote nothing to " + outpath; // its writes failed: a full disk
        return status::WRITEERROR;
    }
    if (pic.direct()) {
        if (!complete(scratchpic, err))
            return status::WRITEERROR;
        std::string bytes;
        if (!common::readfile(scratchpic, bytes, SIZE_MAX)) {
            err = "cannot read " + scratchpic + ": " + std::strerror(errno);
            return status::WRITEERROR;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), pic.stream()) != bytes.size()) {
            err = "write error on " + outpath + ": " + std::strerror(errno);
            return status::WRITEERROR;
        }
        return pic.commit(err) ? status::DONE : status::WRITEERROR;
    }
    return pic.commitchecked(complete, err) ? status::DONE : status::WRITEERROR;
}

} // namespace

int rungnuplot(const std::vector<std::string> &datafiles,
               const std::function<bool(const std::string &dir, std::string &err)> &writedata,
               const std::string &script, const std::string &outpath, PlotFormat format,
               std::string &err) {
    ScratchDir dir;
    if (dir.path.empty()) {
        err = dir.error;
        return status::WRITEERROR;
    }
    dir.files = datafiles;
    if (!writedata(dir.path, err))
        return status::WRITEERROR;
    return runin(dir, script, outpath, format, err);
}

} // namespace report
