// Every child process of kelpd starts here, and alike: as after a normal start-up (every
// signal at its default, an empty mask), standard input on /dev/null, standard output
// and error on pipes, /dev/null or a file kelpd opened, and no other descriptor of ours but
// those it is handed on purpose. The daemon ignores
// SIGPIPE and runs threads with other signals blocked; a child that kept either would
// loop on a closed pipe or never see its signals.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timing.h"
#include "core/unique_fd.h"

namespace kelpd::core {

// Where a child's standard output or standard error goes.
enum class ChildStream { DEV_NULL, PIPE };

// Which of a child's two output pipes a chunk of output came from.
enum class ChildOutput { OUT, ERR };

struct ChildSpec {
    // Started directly, with `args` as its whole argument list (argv[0] included).
    std::string program;
    std::vector<std::string> args;
    // "NAME=value" entries that replace or add to the daemon's environment.
    std::vector<std::string> env;
    ChildStream out = ChildStream::DEV_NULL;
    ChildStream err = ChildStream::DEV_NULL;
    // When set, standard output and error both go to this descriptor (a file that we
    // opened and checked), and `out` and `err` are not used.
    int output_file = -1;
    // Descriptors the child gets as its 3, 4 and so on, in this order (the working
    // folder, a lock it must go on holding); the rest of ours are closed.
    std::vector<int> handed;
    // In a session of its own, for a child that outlives us.
    bool own_session = false;
};

// One started child, waited for exactly once: by wait(), or else by the destructor
// (after closing our pipe ends, so that a child blocked writing them can end).
class Child {
  public:
    // Fails with the system's error when the program cannot be run.
    static std::expected<Child, Error> start(const ChildSpec& request);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // The read ends of the child's output pipes; invalid for a stream on /dev/null. A
    // caller may poll and read them itself, or reset one to stop reading.
    UniqueFd& out() { return out_; }
    UniqueFd& err() { return err_; }

    // Reads both pipes as the child writes, concurrently so that neither can fill and
    // stall it, handing each chunk to `chunk` as it comes, until both reach end of file.
    // The pipes are closed afterwards.
    void read_output(const std::function<void(ChildOutput, std::string_view)>& chunk);

    // Waits for the child to end: its exit code 0..255, or -1 when a signal ended it
    // or it could not be waited for.
    int wait();

    // Gives up the child without waiting: the caller takes over the pid.
    pid_t release();

  private:
    Child(pid_t pid, UniqueFd out, UniqueFd err);

    pid_t pid_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<int> status_;
    [[no_unique_address]] TimingMark started_;
};

}  // namespace kelpd::core
