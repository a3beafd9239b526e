// The JSON reader against nlohmann's parser on any text: both accept or both refuse, with
// the same message as far as a reply's error shows it, after telling the same values, names
// and texts in the same order. Strings are asked for in every way a handler may: whole, cut
// short, or only checked.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/strcat.h"
#include "fuzz_check.h"
#include "upgrade/json_reader.h"

using namespace kelpd;

namespace {

constexpr int DEPTH = 16;
// What a reply's error shows of a message.
constexpr std::size_t SHOWN_BYTES = 200;

// The n-th string's sink: whole, cut after 0 or 5 bytes, or none.
struct Asked {
    bool kept = true;
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};
Asked asked(std::size_t n) {
    switch (n % 4) {
        case 1:
            return {true, 0};
        case 2:
            return {true, 5};
        case 3:
            return {false};
    }
    return {};
}

// What a handler was told, one event after the other.
class Trace {
  public:
    void value(upgrade::JsonType type) {
        events_ += core::str_cat('v', static_cast<int>(type), ';');
    }
    void end() { events_ += "e;"; }
    // A string as the n-th handler sink holds it: its first max_bytes + 1 bytes.
    void text(char kind, std::size_t n, std::string_view text) {
        const Asked a = asked(n);
        if (!a.kept) return;
        const std::size_t size =
            a.max_bytes == std::numeric_limits<std::size_t>::max() ? text.size() : a.max_bytes + 1;
        events_ += core::str_cat(kind, text.substr(0, size).size(), ':', text.substr(0, size), ';');
    }
    const std::string& events() const { return events_; }

  private:
    std::string events_;
};

class Recorder final : public upgrade::JsonHandler {
  public:
    upgrade::JsonSink sink(bool) override {
        const Asked a = asked(strings_++);
        if (!a.kept) return {};
        return {&text_, a.max_bytes};
    }
    void value(upgrade::JsonType type) override {
        if (type == upgrade::JsonType::STRING) trace_.text('s', strings_ - 1, text_);
        trace_.value(type);
    }
    void name() override { trace_.text('n', strings_ - 1, text_); }
    void end() override { trace_.end(); }
    const Trace& trace() const { return trace_; }

  private:
    std::size_t strings_ = 0;
    std::string text_;
    Trace trace_;
};

// nlohmann's events told as the reader tells them, with the same bound of depth.
class LibraryRecorder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return value(upgrade::JsonType::NUL); }
    bool boolean(bool) override { return value(upgrade::JsonType::BOOLEAN); }
    bool number_integer(std::int64_t) override { return value(upgrade::JsonType::NUMBER); }
    bool number_unsigned(std::uint64_t) override { return value(upgrade::JsonType::NUMBER); }
    bool number_float(double, const std::string&) override {
        return value(upgrade::JsonType::NUMBER);
    }
    bool binary(binary_t&) override { return value(upgrade::JsonType::NUMBER); }
    bool string(std::string& text) override {
        if (!deep_enough()) return false;
        trace_.text('s', strings_++, text);
        return value(upgrade::JsonType::STRING);
    }
    bool start_object(std::size_t) override { return open(upgrade::JsonType::OBJECT); }
    bool start_array(std::size_t) override { return open(upgrade::JsonType::ARRAY); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(std::string& name) override {
        if (!deep_enough()) return false;
        trace_.text('n', strings_++, name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string_view what = e.what();
        what.remove_prefix(what.find("] ") + 2);  // the library's tag
        error_ = what;
        return false;
    }
    const Trace& trace() const { return trace_; }
    const std::string& error() const { return error_; }

  private:
    bool deep_enough() {
        if (open_ <= DEPTH) return true;
        error_ = core::str_cat("nested more than ", DEPTH, " levels deep");
        return false;
    }
    bool value(upgrade::JsonType type) {
        if (!deep_enough()) return false;
        trace_.value(type);
        return true;
    }
    bool open(upgrade::JsonType type) {
        if (!value(type)) return false;
        ++open_;
        return true;
    }
    bool close() {
        --open_;
        trace_.end();
        return true;
    }

    int open_ = 0;
    std::size_t strings_ = 0;
    Trace trace_;
    std::string error_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recorder ours;
    const auto read = upgrade::read_json(text, ours, DEPTH);
    LibraryRecorder library;
    const bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &library);
    check(read.has_value() == accepted);
    check(ours.trace().events() == library.trace().events());
    if (accepted) return 0;
    const std::string& error = read.error();
    const std::string& expected = library.error();
    // Past what is shown, only the quoted text may be cut short.
    check(error.substr(0, SHOWN_BYTES) == expected.substr(0, SHOWN_BYTES));
    check(error.size() <= expected.size());
    if (expected.size() <= SHOWN_BYTES) check(error == expected);
    return 0;
}
