/*
 * Starts a child with posix_spawnp, drains its output through one pipe, then reaps it. The order
 * matters: the parent's write end is closed after the spawn and before the reading, and the wait
 * comes after end of file, since a child blocked on a full pipe would never exit. Fd and
 * SpawnActions release the descriptors and the spawn setup on every return.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "farm/farm_process.h"

extern char** environ;

namespace quellith::host {

namespace {

// Closes a descriptor on every exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

bool RunProgram(const std::string& program, const std::vector<std::string>& args,
                std::string& output, int& exitCode, std::string& error) {
    constexpr std::size_t kMaxOutput = 64 * 1024;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    Fd readEnd{fds[0]}, writeEnd{fds[1]};

    SpawnActions spawn;
    // The duplicates at 1 and 2 do not inherit close-on-exec, so they survive into the program,
    // while the pipe's original descriptors are closed there.
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.fd, 2);
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    // glibc reports a program that cannot be executed (not found, not
    // executable) here rather than in the child.
    const int rc =
        posix_spawnp(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = rc == ENOENT ? program + " not found (is Slurm installed and on PATH?)"
                             : "cannot run " + program + ": " + std::strerror(rc);
        return false;
    }
    // The pipe reports end of file only once no writer is left, so with this copy open the loop
    // below would never finish. The -1 keeps ~Fd from closing the same number again.
    close(writeEnd.fd);
    writeEnd.fd = -1;

    output.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(readEnd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Keep reading past the cap so the program never blocks on a full pipe.
        if (output.size() < kMaxOutput)
            output.append(buf, std::min(std::size_t(n), kMaxOutput - output.size()));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "lost track of " + program + ": " + std::strerror(errno);
            return false;
        }
    }
    // A program killed by signal 9 yields 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

}  // namespace quellith::host
