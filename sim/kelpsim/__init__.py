"""The simulated head unit: a root folder of fake programs and kernel files, and a
runner that starts kelpd inside its own user, network and PID namespaces."""

from kelpsim.root import SimRoot
from kelpsim.daemon import (Daemon, children, descriptor_count, empty_namespace, in_netns,
                            peak_kib, proc_state, proc_status, resting_usage, rss_kib,
                            run_command, thread_count)
from kelpsim.waiting import BOUND, eventually

__all__ = ["BOUND", "SimRoot", "Daemon", "children", "descriptor_count", "empty_namespace",
           "eventually", "in_netns", "peak_kib", "proc_state", "proc_status", "resting_usage",
           "rss_kib", "run_command", "thread_count"]
