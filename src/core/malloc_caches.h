// glibc gives every thread a cache of the small blocks it freed, seven of each size, kept
// until the thread ends. Two threads live for each held phone, so a crowd's caches hold
// more than the rest of its heap. Only the environment at the process's start can turn
// them off, hence a start of the program again with it set.
#pragma once

namespace kelpd::core {

// Starts this program again, with `argv`, in an environment that turns the caches off,
// unless this process already runs so; returns only then, or when the start fails (the
// program runs on with its caches). Call it before any thread or descriptor of the command
// exists. The variable is put back as it was, so that the programs kelpd starts never see
// the change.
void restart_without_thread_caches(char** argv);

}  // namespace kelpd::core
