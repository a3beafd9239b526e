// The least an idle daemon could do on the simulated head unit, as a yardstick for kelpd's
// idle cost: list the USB devices folder every 150 ms and, given commands, start each of
// them through the head unit's shell every PERIOD ms and wait for it (as the supervisor and
// the support refresher start theirs while the hotspot is up). Plain C calls, one thread.
//
//   idle_floor SECONDS ROOT [PERIOD_MS COMMAND]...
//
// Prints its own CPU seconds (its children's not included) and the wall seconds.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Periodic {
    long period_ms;
    std::string command;
    long next_ms;
};

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void list_folder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (readdir(dir)) {
    }
    closedir(dir);
}

void run_shell(const std::string& shell, const std::string& path, const std::string& command) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const char* envp[] = {path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                    const_cast<char**>(envp)) != 0) {
        return;
    }
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: idle_floor SECONDS ROOT [PERIOD_MS COMMAND]...\n", stderr);
        return 2;
    }
    const long start = now_ms();
    const long end = start + static_cast<long>(std::atof(argv[1]) * 1000);
    const std::string root = argv[2];
    const std::string folder = root + "/sys/bus/usb/devices";
    const std::string shell = root + "/system/bin/sh";
    std::string path = "PATH=";
    for (const char* dir :
         {"/sbin", "/vendor/bin", "/system/sbin", "/system/bin", "/system/xbin"}) {
        if (path.size() > 5) path += ':';
        path += root + dir;
    }
    std::vector<Periodic> commands;
    for (int i = 3; i + 1 < argc; i += 2) {
        const long period = std::atol(argv[i]);
        commands.push_back({period, argv[i + 1], now_ms() + period});
    }
    for (long next = now_ms() + 150; next < end; next += 150) {
        const timespec at = {next / 1000, next % 1000 * 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        list_folder(folder);
        for (Periodic& c : commands) {
            if (now_ms() < c.next_ms) continue;
            run_shell(shell, path, c.command);
            c.next_ms += c.period_ms;
        }
    }
    timespec cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("%.6f %.3f\n", cpu.tv_sec + cpu.tv_nsec / 1e9, (now_ms() - start) / 1e3);
    return 0;
}
