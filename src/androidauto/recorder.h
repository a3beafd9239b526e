// The logcat recorder: a logcat process of its own that copies the head unit's chosen
// log tags into aa_rec.txt. It outlives the daemon; a restarted daemon finds it in /proc
// and does not start a second one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpd::androidauto {

inline constexpr std::string_view LOGCAT = "/system/bin/logcat";

// logcat's arguments for `record_file`, in order (the program name not included).
std::vector<std::string> recorder_arguments(std::string_view record_file);

// Some process listed in /proc has an argument byte for byte equal to `record_file`.
// Entries whose cmdline cannot be read are skipped; an unreadable /proc gives false.
bool recorder_running(std::string_view record_file);

// Starts the recorder unless one is running: detached, in a session of its own, with
// the standard streams on /dev/null and default signal handling. Logs
// "recorder started: {}" or "recorder failed: {}".
void start_recorder();

}  // namespace kelpd::androidauto
