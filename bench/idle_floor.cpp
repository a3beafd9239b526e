// The least an idle daemon could do on the simulated head unit, as a yardstick for kelpd's
// idle cost: the looks and programs that the daemon's threads must make while nothing
// happens, each at its own rate, in one thread of plain C calls.
//
//   every 150 ms  list the USB devices folder and read each entry's idVendor
//   every 3 s     look for wifi_chosen; with the hotspot up, also the USB scan, both TCP
//                 tables twice (the listener, then a phone's connection) and the health
//                 check's programs: hostapd_cli status and getprop init.svc.wpa_supplicant
//   every 5 s     look for recovery.sh on both stick mounts
//   every 20 s    read support_until, the boot id and the uptime; check the port rule
//                 with iptables -C
//   every 60 s    read patch_state
//
// Programs run through the head unit's shell with kelpd's PATH and otherwise this
// process's environment, as kelpd's do.
//
//   idle_floor SECONDS ROOT down|up
//
// Prints its own CPU seconds (its children's not included) and the wall seconds.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

struct HeadUnit {
    std::string root;
    std::string work;
    std::vector<std::string> env;  // PATH=... and the rest of ours

    explicit HeadUnit(const std::string& r) : root(r), work(r + "/data/local/tmp/kelp") {
        std::string path = "PATH=";
        for (const char* dir :
             {"/sbin", "/vendor/bin", "/system/sbin", "/system/bin", "/system/xbin"}) {
            if (path.size() > 5) path += ':';
            path += root + dir;
        }
        env.push_back(path);
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
        }
    }

    void read_file(const std::string& path) const {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }

    bool exists(const std::string& path) const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    void usb_scan() const {
        const std::string folder = root + "/sys/bus/usb/devices";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            read_file(folder + "/" + entry->d_name + "/idVendor");
        }
        ::closedir(dir);
    }

    void tcp_tables() const {
        read_file(root + "/proc/net/tcp");
        read_file(root + "/proc/net/tcp6");
    }

    void run(const std::string& command) const {
        const std::string shell = root + "/system/bin/sh";
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        pid_t pid;
        const int failed = posix_spawn(&pid, shell.c_str(), &actions, nullptr,
                                       const_cast<char**>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char buf[4096];
        while (!failed && ::read(out[0], buf, sizeof buf) > 0) {
        }
        ::close(out[0]);
        int status;
        if (!failed) ::waitpid(pid, &status, 0);
    }
};

struct Timer {
    long period_ms;
    std::function<void()> work;
    long next_ms;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: idle_floor SECONDS ROOT down|up\n", stderr);
        return 2;
    }
    const long start = now_ms();
    const long end = start + static_cast<long>(std::atof(argv[1]) * 1000);
    const HeadUnit unit(argv[2]);
    const bool up = std::strcmp(argv[3], "up") == 0;
    const std::string rule = "iptables -C INPUT -i wlan0 -p tcp --dport 5555 -j DROP 2>/dev/null";
    const std::string status = "hostapd_cli -p " + unit.work + "/ctrl -i wlan0 status";
    std::vector<Timer> timers = {
        {150, [&] { unit.usb_scan(); }, 0},
        {3000,
         [&] {
             unit.exists(unit.work + "/wifi_chosen");
             if (!up) return;
             unit.usb_scan();
             unit.tcp_tables();
             unit.tcp_tables();
             unit.run(status);
             unit.run("getprop init.svc.wpa_supplicant");
         },
         0},
        {5000,
         [&] {
             for (const char* mount : {"/mnt/usbdrive1", "/mnt/usbdrive2"}) {
                 unit.exists(unit.root + mount + "/recovery.sh");
             }
         },
         0},
        {20000,
         [&] {
             unit.read_file(unit.work + "/support_until");
             unit.read_file(unit.root + "/proc/sys/kernel/random/boot_id");
             unit.read_file(unit.root + "/proc/uptime");
             unit.run(rule);
         },
         0},
        {60000, [&] { unit.read_file(unit.work + "/patch_state"); }, 0},
    };
    for (Timer& t : timers) t.next_ms = start + t.period_ms;
    while (true) {
        long next = end;
        for (const Timer& t : timers) next = std::min(next, t.next_ms);
        if (next >= end) break;
        const timespec at = {next / 1000, next % 1000 * 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        for (Timer& t : timers) {
            if (t.next_ms > next) continue;
            t.work();
            t.next_ms += t.period_ms;
        }
    }
    timespec cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("%.6f %.3f\n", cpu.tv_sec + cpu.tv_nsec / 1e9, (now_ms() - start) / 1e3);
    return 0;
}
