#include "upgrade/script_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/refusal_log.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "upgrade/patch_state.h"

namespace kelpd::upgrade {

namespace {

constexpr std::string_view ERROR_WORD = "ERROR";
constexpr std::size_t COPY_BYTES = 64 * 1024;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Trusts the lead byte alone and checks nothing: 0xFF also gives 4. Invalid bytes are left for
// utf8_lossy to replace.
std::size_t sequence_length(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// Where an incomplete character at the end of `bytes` starts (bytes.size() when none).
std::size_t incomplete_tail(std::string_view bytes) {
    // A character has at most four bytes, so an incomplete one shows at most three. For a tail of
    // E2 80, the first step back meets a continuation byte and the second a lead that needs 3
    // bytes but has 2, so the tail starts at size - 2.
    const std::size_t look = std::min<std::size_t>(bytes.size(), 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const std::size_t at = bytes.size() - back;
        if (continuation(bytes[at])) continue;
        return sequence_length(bytes[at]) > back ? at : bytes.size();
    }
    return bytes.size();
}

// How much of `text` was written: less on a full disk, where the log is as far as it got.
std::size_t write_all(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

// The first whole characters of `text` that fit in `room` bytes.
std::string_view fitting(std::string_view text, std::size_t room) {
    if (text.size() <= room) return text;
    while (room > 0 && continuation(text[room])) --room;
    return text.substr(0, room);
}

// An unnamed file in the log's folder; a named one removed at once where the system has
// no unnamed files.
core::UniqueFd spill_file(const std::string& log_path) {
    const std::string folder = log_path.substr(0, log_path.rfind('/'));
    core::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    const std::string name = core::str_cat(log_path, ".err.", ::getpid());
    fd.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::string Utf8Stream::decode(std::string_view bytes) {
    held_.append(bytes);
    const std::size_t whole = incomplete_tail(held_);
    std::string text = core::utf8_lossy(std::string_view(held_).substr(0, whole));
    held_.erase(0, whole);
    return text;
}

std::string Utf8Stream::finish() { return core::utf8_lossy(std::exchange(held_, {})); }

void ErrorLineFinder::add(std::string_view text) {
    while (!found_ && !text.empty()) {
        const std::size_t lf = text.find('\n');
        add_to_line(text.substr(0, lf));
        if (lf == std::string_view::npos) return;
        end_line();
        text.remove_prefix(lf + 1);
    }
}

void ErrorLineFinder::add_to_line(std::string_view part) {
    // "ERROR" may lie across two pieces: the line's last bytes are kept to see it.
    const std::size_t overlap = ERROR_WORD.size() - 1;
    std::string joined = tail_;
    joined.append(part.substr(0, overlap));
    if (joined.find(ERROR_WORD) != std::string::npos ||
        part.find(ERROR_WORD) != std::string_view::npos) {
        line_has_error_ = true;
    }
    joined = tail_;
    joined.append(part.substr(part.size() - std::min(part.size(), overlap)));
    tail_ = joined.substr(joined.size() - std::min(joined.size(), overlap));

    if (line_.empty()) {
        const std::string_view kept = core::trim(part);
        if (kept.empty()) return;  // leading white space
        part.remove_prefix(static_cast<std::size_t>(kept.data() - part.data()));
    }
    std::size_t room = ERROR_LINE_KEEP - line_.size();
    if (part.size() > room) {
        while (room > 0 && continuation(part[room])) --room;
        line_cut_ = true;
    }
    line_.append(part.substr(0, std::min(room, part.size())));
}

void ErrorLineFinder::end_line() {
    if (line_has_error_) {
        found_ = std::string(core::trim(line_));
        if (line_cut_) *found_ += PATCH_STATE_CUT_MARKER;
    }
    line_.clear();
    tail_.clear();
    line_cut_ = line_has_error_ = false;
}

std::optional<std::string> ErrorLineFinder::finish() {
    // A last line without a line feed has not been closed yet.
    if (!found_) end_line();
    return found_;
}

ScriptOutput::ScriptOutput(const std::string& log_path, std::size_t max_bytes)
    : max_bytes_(max_bytes), err_(spill_file(log_path)) {
    auto log = core::open_state_file(log_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (log) {
        log_ = std::move(*log);
    } else {
        core::log_if_refused(log_path, log.error());
    }
}

void ScriptOutput::write_out(std::string_view text) {
    if (text.empty()) return;
    finder_.add(text);
    // Nothing more once a write fell short (a full disk): the log then ends where the disk
    // did, with no gap that a later write could leave.
    const std::string_view part = log_ && !log_stopped_ ? fitting(text, max_bytes_ - logged_) : "";
    const std::size_t written = part.empty() ? 0 : write_all(log_.get(), part);
    const std::size_t body = core::trim_end(part.substr(0, written)).size();
    if (body > 0) keep_ = logged_ + body;
    logged_ += written;
    if (written < text.size()) log_stopped_ = true;
    not_kept_ += text.size() - written;
}

void ScriptOutput::spill(std::string_view text) {
    const std::string_view part = fitting(text, max_bytes_ - spilled_);
    const std::size_t written = part.empty() ? 0 : write_all(err_.get(), part);
    spilled_ += written;
    if (written == text.size()) return;
    spilled_ = max_bytes_;  // a full disk: the spill ends here too
    // Searched only when nothing kept holds an ERROR line.
    past_spill_.add(text.substr(written));
    not_kept_ += text.size() - written;
}

void ScriptOutput::add(core::ChildOutput from, std::string_view bytes) {
    if (from == core::ChildOutput::OUT) {
        write_out(out_text_.decode(bytes));
    } else if (err_) {
        spill(err_text_.decode(bytes));
    }
}

std::optional<std::string> ScriptOutput::finish() {
    write_out(out_text_.finish());
    if (err_) {
        spill(err_text_.finish());
        // Read back in pieces of whole characters, as they were written.
        Utf8Stream pieces;
        std::string buffer(COPY_BYTES, '\0');
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(err_.get(), buffer.data(), buffer.size(), at);
            if (n <= 0) break;
            write_out(
                pieces.decode(std::string_view(buffer).substr(0, static_cast<std::size_t>(n))));
            at += n;
        }
        write_out(pieces.finish());
    }
    if (log_) {
        // Never past what was written: a longer size would be a hole the disk cannot hold.
        (void)::ftruncate(log_.get(), static_cast<off_t>(keep_));
        if (not_kept_ > 0) {
            ::lseek(log_.get(), 0, SEEK_END);
            write_all(log_.get(),
                      core::str_cat("\n[", not_kept_, " more bytes of output not kept]"));
        }
    }
    if (auto line = finder_.finish()) return line;
    return past_spill_.finish();
}

}  // namespace kelpd::upgrade
