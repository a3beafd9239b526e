// Times a short command from outside: starts it RUNS times, one after another, its output
// to /dev/null, and prints for each run the nanoseconds from the start to the reaping and
// the page faults it took (minor + major), one run a line. One more start before them is
// not counted: it may read the program from the disk.
//
//   exec_timer RUNS PROGRAM [ARG]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: exec_timer RUNS PROGRAM [ARG]...\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int i = -1; i < runs; ++i) {
        const long long start = now_ns();
        pid_t pid;
        if (posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) return 1;
        int status;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid) return 1;
        const long long took = now_ns() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        if (i >= 0) std::printf("%lld %ld\n", took, usage.ru_minflt + usage.ru_majflt);
    }
    return 0;
}
