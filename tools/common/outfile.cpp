/*
 * Writes output through a temporary file that replaces its target by a rename, and cleans up when
 * the program stops early. OutFile::open() makes the temporary and notes its name in a fixed slot;
 * commit() or commitchecked() renames it and frees the slot, and discard() removes it instead.
 * Scratch folders have slots of their own, filled and freed by their owners. The exit and signal
 * handlers know only the slots, so a name has to stay noted for as long as its file may need
 * removing.
 */
#include "outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace common {

namespace {

// The temporary files not yet moved into place, for the exit and signal handlers: fixed slots,
// so that a handler reads them without allocating or locking.
constexpr int SLOTS = 8;
char pending[SLOTS][PATH_MAX];
// Set after the name is copied into pending and cleared once the file is removed or renamed.
volatile std::sig_atomic_t used[SLOTS];

// The scratch folders in use (their files are the program's own), for the same handlers.
char scratch[SLOTS][PATH_MAX];
volatile std::sig_atomic_t scratchused[SLOTS];

// Empty and remove the folder dir with system calls only, as a signal handler may.
void removefolder(const char *dir) {
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        static char buf[8192];
        for (;;) {
            // The system call is made directly because opendir() allocates memory, which a signal
            // handler must not do. Zero is the end of the folder, a negative result an error.
            long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                struct entry {
                    unsigned long long ino;
                    long long off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const entry *d = reinterpret_cast<const entry *>(buf + at);
                // With flags 0 unlinkat() removes files but not folders, so a scratch folder has
                // to be flat for the rmdir() below to succeed.
                if (std::strcmp(d->name, ".") != 0 && std::strcmp(d->name, "..") != 0)
                    unlinkat(fd, d->name, 0);
                at += d->reclen;
            }
        }
        close(fd);
    }
    rmdir(dir);
}

void removepending() {
    for (int k = 0; k < SLOTS; k++)
        if (used[k]) {
            // The slot is freed after the unlink, so a signal that breaks into the run at exit
            // still finds what is left to remove.
            unlink(pending[k]);
            used[k] = 0;
        }
    for (int k = 0; k < SLOTS; k++)
        if (scratchused[k]) {
            removefolder(scratch[k]);
            scratchused[k] = 0;
        }
}

extern "C" void onstop(int sig) {
    removepending();
    // With the default action back, the raised signal ends the process, and its parent sees it
    // stopped by that signal rather than by an ordinary exit.
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void installhandlers() {
    static bool done = false;
    if (done)
        return;
    done = true;
    std::atexit(removepending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction sa {};
            sa.sa_handler = onstop;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    }
}

// Returns the slot taken, or -1 when all are in use. temp must be shorter than PATH_MAX, which
// open() checks first, as the copy has no bound of its own.
int remember(const std::string &temp) {
    for (int k = 0; k < SLOTS; k++)
        if (!used[k]) {
            std::memcpy(pending[k], temp.c_str(), temp.size() + 1);
            used[k] = 1;
            return k;
        }
    return -1;
}

void forget(const std::string &temp) {
    for (int k = 0; k < SLOTS; k++)
        if (used[k] && temp == pending[k])
            used[k] = 0;
}

} // namespace

bool removeonstop(const std::string &dir) {
    if (dir.size() >= PATH_MAX)
        return false;
    installhandlers();
    for (int k = 0; k < SLOTS; k++)
        if (!scratchused[k]) {
            std::memcpy(scratch[k], dir.c_str(), dir.size() + 1);
            scratchused[k] = 1;
            return true;
        }
    return false;
}

// Matches by exact text, so dir must be spelled as it was given to removeonstop().
void keeponstop(const std::string &dir) {
    for (int k = 0; k < SLOTS; k++)
        if (scratchused[k] && dir == scratch[k])
            scratchused[k] = 0;
}

bool OutFile::open(const std::string &p, std::string &err) {
    // An output still open from an earlier call is dropped; this also empties temp.
    discard();
    path = p;
    struct stat st {};
    bool exists = stat(p.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        err = "cannot write " + p + ": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO: written where it is, never replaced or removed.
        f = std::fopen(p.c_str(), "w");
        if (!f) {
            err = "cannot write " + p + ": " + std::strerror(errno);
            return false;
        }
        // temp stays empty, and that is what makes direct() true for this output.
        return true;
    }
    // A symbolic link keeps pointing at the file it names: the new file goes beside that one.
    std::string target = p;
    char real[PATH_MAX];
    if (exists && realpath(p.c_str(), real))
        target = real;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // "out/a.csv" gives "out/.a.csv.XXXXXX": in the same folder, as rename() cannot move a file to
    // another file system.
    std::string tmpl = dir + "." + base + ".XXXXXX";
    if (tmpl.size() >= PATH_MAX) {
        err = "cannot write " + p + ": the name is too long";
        return false;
    }
    installhandlers();
    // Blocked while the name is taken and noted, so that a stop signal cannot leave it behind.
    sigset_t stops, saved;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &saved);
    int fd = mkstemp(tmpl.data());
    // Kept for the message below, since the calls that follow may change errno.
    int e = errno;
    bool noted = fd >= 0 && remember(tmpl) >= 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) {
        err = "cannot write " + p + ": " + std::strerror(e) +
              (exists ? " (the new file is made beside it, then renamed)" : "");
        return false;
    }
    if (!noted) {
        close(fd);
        unlink(tmpl.c_str());
        err = "cannot write " + p + ": too many output files at once";
        return false;
    }
    temp = tmpl;
    dest = target;
    // The new file gets the old one's permissions, or those of any new file.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644, where mkstemp() alone would leave 0600.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    f = fdopen(fd, "w");
    if (!f) {
        err = "cannot write " + p + ": " + std::strerror(errno);
        // A failed fdopen() does not take over the descriptor, and with f null discard() only
        // removes the temporary file.
        close(fd);
        discard();
        return false;
    }
    return true;
}

int OutFile::fd() const { return f ? fileno(f) : -1; }

bool OutFile::commit(std::string &err) { return commitchecked(nullptr, err); }

bool OutFile::commitchecked(bool (*check)(const std::string &, std::string &), std::string &err) {
    if (!f) {
        err = "cannot write " + path + ": not open";
        return false;
    }
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int e = errno;
    // The bytes have to reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents. A device or FIFO is left out, as it may not support fsync().
    if (ok && !direct() && fsync(fileno(f)) != 0) {
        ok = false;
        e = errno;
    }
    // Closed whatever came before, but the first error is the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // Cleared before any discard(), which would otherwise close the stream a second time.
    f = nullptr;
    if (!ok) {
        err = "write error on " + path + ": " + std::strerror(e);
        discard();
        return false;
    }
    // Nothing to rename, and check is not called for a file written in place.
    if (direct())
        return true;
    if (check && !check(temp, err)) {
        discard();
        return false;
    }
    if (std::rename(temp.c_str(), dest.c_str()) != 0) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        discard();
        return false;
    }
    // Freed only after the rename: a stop signal in between tries to unlink a name that is already
    // gone. Emptying temp then leaves the destructor nothing to remove.
    forget(temp);
    temp.clear();
    return true;
}

void OutFile::discard() {
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
    if (!temp.empty()) {
        unlink(temp.c_str());
        forget(temp);
        temp.clear();
    }
}

bool samefile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    // Comparing device and inode finds one file under two spellings or links; an output that does
    // not exist yet matches nothing.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string outputisinput(const std::string &output, const std::vector<std::string> &inputs) {
    for (const std::string &in : inputs)
        if (samefile(output, in))
            return output + ": the output is the input " + in + "; write it to another file";
    return "";
}

} // namespace common
