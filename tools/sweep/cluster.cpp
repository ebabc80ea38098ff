/*
 * Writes a sweep's points into a folder as descriptions, job lists and scripts, and later turns
 * that folder and the reports left in it back into table rows. emit() prepares the folder and its
 * clean-up, while emitfiles() fills it. collect() checks points.csv against jobs.txt, then loads
 * one description after another into the global line and compares the report with it through
 * echomismatch(). Both directions build file names with pointname(), so they must pass it the same
 * number of points.
 */
#include "cluster.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "csv.h"
#include "exactpoint.h"
#include "files.h"
#include "model/fields.h"
#include "model/linestate.h"
#include "readinput.h"
#include "reportparse.h"
#include "runner.h"

namespace sweep {

namespace {

// The first parameter where a report's echo differs from the description in line, as
// "seed 18 where the description has 17"; "" when the echo is the description's. The echo
// prints every value with "%g", so line's values are compared after the same rounding.
std::string echomismatch(const report::Report &r) {
    // Values that differ only past six significant digits count as equal: 0.1234567 and 0.12345671
    // both print as 0.123457.
    auto g = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%g", x);
        return std::string(buf);
    };
    std::string field, echo, want;
    // Keeps the two texts of a mismatch for the final message. The callers stop at the first one
    // found, through || or the !found tests, so a later mismatch does not overwrite it.
    auto differ = [&](const std::string &f, double e, double w) {
        if (g(e) == g(w))
            return false;
        field = f;
        echo = g(e);
        want = g(w);
        return true;
    };
    // Whole numbers are compared exactly, since "%g" would merge large ones: seeds 1234567 and
    // 1234568 both print as 1.23457e+06.
    auto differint = [&](const std::string &f, long e, long w) {
        if (e == w)
            return false;
        field = f;
        echo = std::to_string(e);
        want = std::to_string(w);
        return true;
    };
    // The counts come first because the loops below index machines 0 to line.N and buffers 1 to
    // line.N of the report. A line of length N has N buffers and N + 1 machines. A wrong count
    // with an equal length sets found but leaves field empty.
    bool found = differint("length", r.length, line.N) ||
                 r.machines.size() != static_cast<size_t>(line.N) + 1 ||
                 r.buffers.size() != static_cast<size_t>(line.N);
    for (int i = 0; !found && i <= line.N; i++) {
        const report::MachineEcho &m = r.machines[static_cast<size_t>(i)];
        std::string at = "machine " + std::to_string(i) + " ";
        for (const LineField &f : linefields)
            if (!found && f.block == MACHINEBLOCK && f.echo != nullptr)
                found = differ(at + f.label, m.*report::machineecho(f.slots), realslot(f, i));
    }
    for (int j = 1; !found && j <= line.N; j++) {
        // Buffers are numbered from 1 in messages and in realslot(), but stored from 0 in the
        // report.
        const report::BufferEcho &b = r.buffers[static_cast<size_t>(j - 1)];
        std::string at = "buffer " + std::to_string(j) + " ";
        for (const LineField &f : linefields)
            if (!found && f.block == BUFFERBLOCK && f.echo != nullptr)
                found = differ(at + f.label, b.*report::bufferecho(f.slots), realslot(f, j));
    }
    if (!found)
        found = differint("seed", r.seed, line.seed) ||
                differ("runlength", r.runlength, line.runlength) ||
                differint("nrrun", r.nrrun, line.nrrun);
    if (!found)
        return "";
    // An empty field means that a machine or buffer count was off, not a value; the message then
    // gives the echoed length alone.
    return field.empty() ? "length " + std::to_string(r.length)
                         : field + " " + echo + " where the description has " + want;
}

} // namespace

std::string shellquote(const std::string &s) {
    // An empty string starts as not plain, because unquoted it would vanish from the command
    // instead of being an empty word.
    bool plain = !s.empty();
    for (char c : s)
        plain =
            plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c));
    if (plain)
        return s;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote in s closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string pointname(long p, long n) {
    // The width comes from n and not from p, so all names of one sweep have the same length and
    // sort in point order. Point 7 of 120 is p00007, and point 7 of 1234567 is p0000007.
    int width = std::max(5, static_cast<int>(std::to_string(n).size()));
    char buf[32];
    std::snprintf(buf, sizeof buf, "p%0*ld", width, p);
    return buf;
}

namespace {

// Write the folder's files into dir, which exists and is empty.
bool emitfiles(const Sweep &sw, const std::string &dir, std::string &err, const EmitOptions &opt);

} // namespace

// Divides the target by the mean cost of a point, rounding up. For 1000 points of 10000 seconds in
// all, a point costs 10.005 seconds and 180 / 10.005 = 17.99 gives 18 points a task. For 1000
// points of 100 seconds in all the quotient is 1715, so one task takes all 1000.
long defaultpertask(double seconds, long points, double target) {
    if (points < 1)
        return 1;
    // Starting a run costs a few milliseconds whatever the line.
    double each = seconds / static_cast<double>(points) + 0.005;
    double k = std::ceil(target / each);
    // The comparison is made in double before the cast, so a quotient too large for a long is
    // replaced by points and not converted.
    return k >= static_cast<double>(points) ? points : std::max(1L, static_cast<long>(k));
}

bool emit(const Sweep &sw, const std::string &dir, Failure &failure, const EmitOptions &opt) {
    namespace fs = std::filesystem;
    std::error_code ec;
    bool empty = fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
    // A plain file at dir is refused here too, since it exists but does not count as an empty
    // folder.
    if (fs::exists(dir, ec) && !empty) {
        failure = {dir + ": exists and is not an empty folder", status::REFUSED};
        return false;
    }
    // Any other failure is one of writing the folder.
    failure.exitstatus = status::WRITEERROR;
    std::string &err = failure.message;
    // A new folder is written beside dir and renamed to dir once complete; an empty folder
    // that exists (perhaps the current one) is written in place and emptied again on failure.
    // Either way a full disk or a stop signal leaves no partial folder that a retry would
    // refuse: the stop signals wait until the folder is whole or as it was.
    fs::path target = fs::absolute(dir, ec).lexically_normal();
    // A dir given as "out/" leaves a path with an empty last part. Dropping that part makes the
    // temporary name and the rename below work on "out" itself.
    if (!target.has_filename())
        target = target.parent_path();
    if (!empty) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            err = "cannot make the folder " + target.parent_path().string() + ": " + ec.message();
            return false;
        }
    }
    sigset_t stops, saved;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    // Blocked signals stay pending until the old mask is restored at the end, so a Ctrl-C during
    // the writing takes effect after the rename or the clean-up. No return may be added between
    // the two calls, or the signals would stay blocked in the caller.
    sigprocmask(SIG_BLOCK, &stops, &saved);
    bool ok;
    if (empty) {
        ok = emitfiles(sw, dir, err, opt);
        // Removing everything inside is right only because the folder was found empty above; the
        // folder itself stays, as it was there before the call.
        if (!ok)
            for (const auto &e : fs::directory_iterator(dir, ec))
                fs::remove_all(e.path(), ec);
    } else {
        // The temporary folder lies in the same parent as the target, which keeps the rename
        // within one file system in the usual case. mkdtemp() replaces the six X characters in
        // place, so tmpl holds the real name afterwards.
        std::string hidden = ".";
        hidden += target.filename().string();
        hidden += ".XXXXXX";
        std::string tmpl = target.parent_path() / hidden;
        ok = mkdtemp(tmpl.data()) != nullptr;
        if (!ok) {
            err = "cannot make the folder " + dir + ": " + std::strerror(errno);
        } else {
            // mkdtemp() makes a folder that only its owner can enter. The umask can be read only
            // by setting it, hence the two calls; chmod then gives the mode that an ordinary mkdir
            // would, such as 0755 under umask 022.
            mode_t mask = umask(0);
            umask(mask);
            chmod(tmpl.c_str(), 0777 & ~mask);
            ok = emitfiles(sw, tmpl, err, opt);
            // The rename is the step that makes the folder appear under its final name. It fails
            // if a non-empty folder has turned up there meanwhile, so such a folder is not
            // overwritten.
            if (ok && std::rename(tmpl.c_str(), target.c_str()) != 0) {
                err = "cannot make the folder " + dir + ": " + std::strerror(errno);
                ok = false;
            }
            if (!ok) {
                // Messages name the files as they would be in dir, not in the temporary one.
                for (size_t at; (at = err.find(tmpl)) != std::string::npos;)
                    err.replace(at, tmpl.size(), dir);
                fs::remove_all(tmpl, ec);
            }
        }
    }
    // A stop signal that arrived during the writing is delivered here, when the folder is complete
    // or has been cleaned up.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return ok;
}

namespace {

// Builds one manifest row, one job and one input name per point in the same pass, which is what
// makes the line counts that collect() compares agree. It returns at the first failure and leaves
// the files written so far for emit() to remove.
bool emitfiles(const Sweep &sw, const std::string &dir, std::string &err, const EmitOptions &opt) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string manifest = "point";
    for (const Setting &s : sw.settings) {
        manifest += ',';
        manifest += csvfield(s.path.text);
    }
    manifest += "\n";
    const std::string program = shellquote(opt.program);
    std::string jobs, inputs;
    for (long p = 0; p < sw.points; p++) {
        // Points are counted from 0 inside the sweep and from 1 in file names and in points.csv.
        std::string name = pointname(p + 1, sw.points), text;
        if (!makepoint(sw, p, text, err) ||
            !common::writefile(dir + "/" + name + ".txt", text, err))
            return false;
        manifest += std::to_string(p + 1);
        std::vector<long> c = choices(sw, p);
        for (size_t k = 0; k < sw.settings.size(); k++) {
            manifest += ',';
            manifest += csvfield(valuetext(sw.settings[k], sw.settings[k].values[c[k]]));
        }
        manifest += "\n";
        // The names are relative, so the commands work only when run from within the folder.
        jobs += program + " < " + name + ".txt > " + name + ".out 2> " + name + ".err\n";
        inputs += name + ".txt\n";
    }
    // The length of a name less its "p" is the number of digits. The printf in slurm.sh uses it,
    // so the names the script forms are those pointname() gave.
    int width = static_cast<int>(pointname(1, sw.points).size()) - 1;
    // The points per task are held between 1 and the number of points, and the number of tasks is
    // rounded up. With 10 points and 4 per task there are (10 + 3) / 4 = 3 tasks, for points 1 to
    // 4, 5 to 8 and 9 to 10.
    long k = std::max(1L, std::min(opt.pertask, sw.points));
    long tasks = (sw.points + k - 1) / k;
    // In the script, task 3 of 4 points each starts at 2 * 4 + 1 = 9 and ends at 12, cut to the
    // last point when that is lower. The || block after the run keeps "set -e" from ending the
    // task at a failed point: the remaining points still run, and the task ends with the status of
    // the last one that failed.
    std::string slurm =
        "#!/bin/bash\n"
        "#SBATCH --job-name=fluidline-sweep\n"
        "#SBATCH --array=1-" +
        std::to_string(tasks) +
        "\n"
        "#SBATCH --ntasks=1\n"
        "#SBATCH --cpus-per-task=1\n"
        "#SBATCH --output=logs/task-%A_%a.log\n"
        "# Many sites require some of these: remove one # to use a line.\n"
        "##SBATCH --time=01:00:00\n"
        "##SBATCH --partition=PARTITION\n"
        "##SBATCH --account=ACCOUNT\n"
        "##SBATCH --mem=1G\n"
        "# " +
        std::to_string(k) + " point" + (k > 1 ? "s" : "") + " of the " + std::to_string(sw.points) +
        " per array task (fluidline-sweep --per-task). Submit from this folder: sbatch slurm.sh\n"
        "# The scheduler's messages (time limits, node failures) go to logs/; what fluidline\n"
        "# writes on standard error to pP.err.\n"
        "# Where arrays are limited in size (MaxArraySize), submit in slices, e.g.\n"
        "#   sbatch --array=1-1000 slurm.sh; sbatch --array=1-1000 --export=ALL,OFFSET=1000 "
        "slurm.sh\n"
        "# then gather the reports with: fluidline-sweep --collect THIS-FOLDER -o results.csv\n"
        "set -eu\n"
        "cd \"${SLURM_SUBMIT_DIR:-.}\"\n"
        "fluidline=${FLUIDLINE:-" +
        program +
        "}\n"
        "task=$((SLURM_ARRAY_TASK_ID + ${OFFSET:-0}))\n"
        "first=$(((task - 1) * " +
        std::to_string(k) +
        " + 1))\n"
        "last=$((first + " +
        std::to_string(k - 1) +
        "))\n"
        "if [ \"$last\" -gt " +
        std::to_string(sw.points) + " ]; then last=" + std::to_string(sw.points) +
        "; fi\n"
        "status=0\n"
        "for ((p = first; p <= last; p++)); do\n"
        "    id=$(printf 'p%0" +
        std::to_string(width) +
        "d' \"$p\")\n"
        "    \"$fluidline\" < \"$id.txt\" > \"$id.out\" 2> \"$id.err\" || {\n"
        "        status=$?\n"
        "        echo \"fluidline-sweep task $task: point $p ended with status $status\" >&2\n"
        "    }\n"
        "done\n"
        "exit \"$status\"\n";
    // The program path is expanded once by this script and again by the shell that parallel
    // starts, so printf %q quotes it for that second reading. In parallel's notation {} is the
    // input name and {.} the same without its extension, so p00001.txt gives p00001.out and
    // p00001.err.
    std::string parallel =
        "#!/bin/bash\n"
        "# Run every point with GNU parallel, on the hosts given in its options, e.g.\n"
        "#   ./parallel.sh -j 8                       (this machine)\n"
        "#   ./parallel.sh --sshloginfile hosts.txt   (other hosts, no shared folder needed)\n"
        "# Each description is sent to the host that runs it and its report and messages are\n"
        "# brought back here (--transferfile, --return, --cleanup). The program must be at\n"
        "# FLUIDLINE (default below) on every host; fluidline-sweep --fluidline sets the default.\n"
        "# then gather the reports with: fluidline-sweep --collect THIS-FOLDER -o results.csv\n"
        "set -eu\n"
        "cd \"$(dirname \"$0\")\"\n"
        "fluidline=${FLUIDLINE:-" +
        program +
        "}\n"
        "q=$(printf '%q' \"$fluidline\")\n"
        "exec parallel --will-cite \"$@\" --transferfile {} --return {.}.out --return {.}.err "
        "--cleanup \"$q < {} > {.}.out 2> {.}.err\" :::: inputs.txt\n";
    if (!common::writefile(dir + "/points.csv", manifest, err) ||
        !common::writefile(dir + "/jobs.txt", jobs, err) ||
        !common::writefile(dir + "/inputs.txt", inputs, err) ||
        !common::writefile(dir + "/slurm.sh", slurm, err) ||
        !common::writefile(dir + "/parallel.sh", parallel, err))
        return false;
    // Slurm does not make the folder named in --output itself, so logs must exist before the first
    // task starts.
    fs::create_directory(dir + "/logs", ec);
    if (ec) {
        err = "cannot make the folder " + dir + "/logs: " + ec.message();
        return false;
    }
    // The execute bits are added to the mode the files already have, leaving the read and write
    // bits as they are.
    for (const char *script : {"/slurm.sh", "/parallel.sh"})
        fs::permissions(dir + script, fs::perms::owner_exec | fs::perms::group_exec,
                        fs::perm_options::add, ec);
    return true;
}

} // namespace

// Fails as a whole when the folder's own files are damaged or disagree, but turns a missing,
// failed or foreign report into a failed row, so a sweep that has run in part can be gathered. On
// a failure rows may already hold some points.
bool collect(const std::string &dir, std::vector<std::string> &paths, std::vector<Row> &rows,
             int &maxlength, std::string &err, bool exact) {
    std::string manifest, jobs;
    const std::string mpath = dir + "/points.csv", jpath = dir + "/jobs.txt";
    if (!common::readfile(mpath, manifest, common::MAXTABLESIZE)) {
        // errno is read straight after the failed call, before anything else can change it; EFBIG
        // stands for a file above the size limit.
        err = errno == EFBIG ? mpath + ": larger than " + common::sizetext(common::MAXTABLESIZE) +
                                   ", more than any sweep's list of points"
                             : "cannot read " + mpath + ": " + std::strerror(errno) +
                                   " (not a folder written by --emit?)";
        return false;
    }
    if (!common::readfile(jpath, jobs, common::MAXTABLESIZE)) {
        err = errno == EFBIG ? jpath + ": larger than " + common::sizetext(common::MAXTABLESIZE) +
                                   ", more than any sweep's list of jobs"
                             : "cannot read " + jpath + ": " + std::strerror(errno) +
                                   " (not a folder written by --emit?)";
        return false;
    }
    // emitfiles() ends the last row with a line end, so one that lacks it shows a file that was
    // copied or written in part.
    if (manifest.empty() || manifest.back() != '\n') {
        err = mpath + ": cut short (its last line has no line end)";
        return false;
    }
    common::CsvTable table;
    common::CsvError cerr;
    if (!common::readcsv(manifest, table, cerr)) {
        err = mpath + ": " + common::csverror(cerr);
        return false;
    }
    std::vector<std::vector<std::string>> lines; // the rows, blank lines left out
    // A blank line reads as a row of one empty field. A sweep without varied paths has rows of one
    // field as well, but those hold the point's number and are kept.
    for (std::vector<std::string> &row : table.rows)
        if (row.size() > 1 || !row[0].empty())
            lines.push_back(std::move(row));
    if (lines.empty() || lines[0][0] != "point") {
        err = mpath + ": line 1: expected a header \"point,...\"";
        return false;
    }
    paths.assign(lines[0].begin() + 1, lines[0].end());
    long n = static_cast<long>(lines.size()) - 1;
    // There is one command per line, so counting line ends counts the jobs. Comparing the two
    // files finds a points.csv cut exactly at the end of a row, which the check of the last
    // character cannot see.
    long njobs = static_cast<long>(std::count(jobs.begin(), jobs.end(), '\n'));
    if (njobs != n) {
        err = mpath + ": lists " + std::to_string(n) + " points but " + jpath + " has " +
              std::to_string(njobs) + " jobs: one of them is cut short or changed";
        return false;
    }
    rows.clear();
    maxlength = 1;
    ExactCache exactcache;
    for (long p = 1; p <= n; p++) {
        const std::vector<std::string> &f = lines[static_cast<size_t>(p)];
        // The numbers must run from 1 to n without a gap, because the file names below are formed
        // from p and not from the field.
        if (f.size() != paths.size() + 1 || f[0] != std::to_string(p)) {
            err = mpath + ": line " + std::to_string(p + 1) + ": expected point " +
                  std::to_string(p) + " and " + std::to_string(paths.size()) + " values";
            return false;
        }
        // The values are parsed as --set would parse them, as a check only; the row keeps the
        // text. A cell changed to 1..3 is a range of three values and is refused.
        for (size_t k = 0; k < paths.size(); k++) {
            Setting one;
            std::string why;
            if (!parsesetting(paths[k] + "=" + f[k + 1], one, why) || one.values.size() != 1) {
                err = mpath + ": line " + std::to_string(p + 1) + ": " + paths[k] + ": \"" +
                      f[k + 1] + "\" is not one value";
                return false;
            }
        }
        std::string base = dir + "/" + pointname(p, n), text, rerr;
        if (!common::readfile(base + ".txt", text, common::MAXREPORTSIZE)) {
            err = errno == EFBIG
                      ? base + ".txt: larger than " + common::sizetext(common::MAXREPORTSIZE) +
                            ", more than any line description"
                      : "cannot read " + base + ".txt: " + std::strerror(errno);
            return false;
        }
        // Loads the description into the global line. The length, the exact figures and the echo
        // check below all read line, so they must follow this call for the same point.
        if (!readtext(text, rerr)) {
            err = base + ".txt: " + rerr;
            return false;
        }
        maxlength = std::max(maxlength, line.N);
        Row r;
        r.point = p;
        r.values.assign(f.begin() + 1, f.end());
        if (exact)
            r.exact = exactcache.get(text);
        std::string out, errtext, name = pointname(p, n);
        // A report that cannot be read does not end the gathering; the reason becomes the row's
        // message.
        if (!common::readfile(base + ".out", out, common::MAXREPORTSIZE)) {
            r.outcome.message = errno == EFBIG
                                    ? "no report: " + name + ".out is larger than " +
                                          common::sizetext(common::MAXREPORTSIZE) +
                                          ", more than any report"
                                    : "no report: " + name + ".out is missing (not run yet?)";
        } else {
            // The result is not tested, because a point without a .err file can still have a
            // report to judge.
            common::readfile(base + ".err", errtext, MAXERRSIZE);
            // The folder keeps no exit status of a run, so a default Exit is passed and the
            // verdict rests on the two texts.
            r.outcome = judge(Exit{}, out, errtext);
            // A report that echoes other parameters than the point's is another point's.
            std::string other = r.outcome.ok ? echomismatch(r.outcome.rep) : "";
            if (!other.empty()) {
                r.outcome.ok = false;
                r.outcome.message = name + ".out is the report of another line: its echo has " +
                                    other + " (" + name + ".txt)";
            }
        }
        rows.push_back(std::move(r));
    }
    return true;
}

} // namespace sweep
