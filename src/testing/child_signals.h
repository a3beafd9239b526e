// Unit tests of child processes: the daemon's signal set-up, and a shell text that reports
// what a child got of it.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <string_view>

namespace kelpd::testkit {

// As the daemon runs, for as long as the object lives: SIGPIPE ignored and, in this
// thread, SIGUSR1 blocked. A child must inherit neither.
class DaemonSignals {
  public:
    DaemonSignals() {
        old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    }
    ~DaemonSignals() {
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::signal(SIGPIPE, old_pipe_);
    }
    DaemonSignals(const DaemonSignals&) = delete;
    DaemonSignals& operator=(const DaemonSignals&) = delete;

  private:
    sighandler_t old_pipe_;
    sigset_t old_mask_;
};

// Shell text that prints the shell's own "SigBlk: ..." and "SigIgn: ..." lines, in that
// order, with built-ins only (a shell that forks blocks signals meanwhile).
inline constexpr std::string_view PRINT_SIGNALS =
    "while read -r name value; do case $name in SigBlk:|SigIgn:) echo \"$name $value\";; "
    "esac; done < /proc/$$/status";

// What PRINT_SIGNALS prints for a child that started with default signals and no mask.
inline constexpr std::string_view DEFAULT_SIGNALS =
    "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n";

}  // namespace kelpd::testkit
