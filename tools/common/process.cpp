/*
 * Turns a Child into posix_spawn file actions and an argument vector, starts it, and later
 * collects its wait status. The actions run in the child, so our own descriptors and working
 * folder stay as they are. After a 0 from spawn() the caller owes one reap() for that pid, or the
 * ended child stays a zombie.
 */
#include "process.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>

extern char **environ;

namespace common {

ChildFile fromfd(int fd) { return ChildFile{fd, {}, 0}; }
ChildFile readfrom(const std::string &path) { return ChildFile{-1, path, O_RDONLY}; }
ChildFile writeto(const std::string &path) {
    return ChildFile{-1, path, O_WRONLY | O_CREAT | O_TRUNC};
}
ChildFile devnull(bool output) { return ChildFile{-1, "/dev/null", output ? O_WRONLY : O_RDONLY}; }

int spawn(const Child &c, pid_t &pid) {
    posix_spawn_file_actions_t fa;
    int rc = posix_spawn_file_actions_init(&fa);
    if (rc != 0)
        return rc;
    // Actions run in the order added, so a later fd sees earlier replacements: files[1] =
    // writeto(p) with files[2] = fromfd(1) sends both streams to p.
    for (int k = 0; k < 3 && rc == 0; k++) {
        const ChildFile &f = c.files[k];
        if (f.fd >= 0)
            rc = posix_spawn_file_actions_adddup2(&fa, f.fd, k);
        else if (!f.path.empty())
            rc = posix_spawn_file_actions_addopen(&fa, k, f.path.c_str(), f.flags, 0600);
    }
    // After the opens, so that their paths stay relative to our working folder.
    if (rc == 0 && !c.dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&fa, c.dir.c_str());
    // These pointers borrow c's strings, which must stay unchanged until the spawn returns.
    std::vector<char *> argv;
    for (const std::string &a : c.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (rc == 0)
        rc = (c.search ? posix_spawnp : posix_spawn)(&pid, c.program.c_str(), &fa, c.attr,
                                                     argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace common
