#include "upgrade/store_messages.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::upgrade {

namespace {

using json = nlohmann::json;

constexpr std::string_view PATCHES = "patches";
constexpr const char* NOT_STRINGS = "\"patches\" is not an object of strings";
// Levels below the top value; the patch set needs two.
constexpr int MAX_DEPTH = 128;

// A syntax error quotes the token it stopped in, which a store could make megabytes long.
constexpr std::size_t MAX_ERROR_BYTES = 200;

std::string parse_error_text(const nlohmann::detail::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
        if (const std::size_t end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    if (what.size() <= MAX_ERROR_BYTES) return core::utf8_lossy(what);
    return core::str_cat(core::utf8_lossy(what.substr(0, MAX_ERROR_BYTES)), "...");
}

// How many members of "patches" are kept: a set with more cannot pass the checks, so a
// reply of a million members costs no more than one of four.
constexpr std::size_t KEPT_MEMBERS = PATCH_FILES.size() + 1;

// Reads the reply as a stream of events and keeps only the "patches" value's strings (at
// most KEPT_MEMBERS of them): nothing else of the document is ever built, so memory stays
// at the body and the longest string, whatever the shape. Faults of shape are noted and
// judged once the whole body has parsed, so a syntax error anywhere still wins.
class ReplyReader final : public nlohmann::json_sax<json> {
  public:
    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("boolean"); }
    bool number_integer(std::int64_t) override { return scalar("number"); }
    bool number_unsigned(std::uint64_t) override { return scalar("number"); }
    bool number_float(double, const std::string&) override { return scalar("number"); }
    bool binary(json::binary_t&) override { return scalar("binary"); }

    bool string(std::string& text) override {
        if (!scalar("string")) return false;
        if (in_patches()) keep(text);
        return true;
    }

    bool start_object(std::size_t) override { return open_container(true); }
    bool start_array(std::size_t) override { return open_container(false); }
    bool end_object() override { return close_container(); }
    bool end_array() override { return close_container(); }

    bool key(std::string& name) override {
        if (open_ > MAX_DEPTH) return too_deep();
        if (open_ == 1 && top_ == Top::OBJECT) {
            member_is_patches_ = name == PATCHES;
            if (member_is_patches_) begin_patches();
        } else if (in_patches()) {
            name_ = std::move(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = parse_error_text(e);
        return false;
    }

    std::expected<PatchSet, std::string> result() {
        if (error_) return std::unexpected(std::move(*error_));
        if (top_ == Top::ARRAY) {
            if (elements_ != 1) {
                return std::unexpected(
                    core::str_cat("expected an array of one element, not ", elements_));
            }
            return patches();
        }
        if (top_ != Top::OBJECT)
            return std::unexpected(core::str_cat("expected an object, not ", type_));
        if (patches_given_ > 1) return std::unexpected("duplicate field \"patches\"");
        if (patches_given_ == 0) return std::unexpected("missing field \"patches\"");
        return patches();
    }

  private:
    enum class Top { NONE, OBJECT, ARRAY, SCALAR };

    // The value now starting, one level below the top, is the patch set: the member
    // "patches" of an object, or the first element of an array.
    bool starts_patches() const {
        return open_ == 1 && (top_ == Top::OBJECT ? member_is_patches_ : elements_ == 0);
    }
    bool in_patches() const { return open_ == 2 && patches_open_; }

    void begin_patches() {
        ++patches_given_;
        set_.clear();
        strings_only_ = true;
    }

    // A value other than the patch set's object (where it is one) or one of its strings.
    void note_value(bool is_object, bool is_string) {
        if (starts_patches()) {
            if (top_ == Top::ARRAY) begin_patches();
            if (!is_object) strings_only_ = false;
            patches_open_ = is_object;
        } else if (in_patches() && !is_string) {
            strings_only_ = false;
        }
        if (open_ == 1 && top_ == Top::ARRAY) ++elements_;
    }

    bool scalar(const char* type) {
        if (open_ > MAX_DEPTH) return too_deep();
        if (open_ == 0) {
            top_ = Top::SCALAR;
            type_ = type;
            return true;
        }
        note_value(false, std::string_view(type) == "string");
        return true;
    }

    bool open_container(bool is_object) {
        if (open_ > MAX_DEPTH) return too_deep();
        if (open_ == 0) {
            top_ = is_object ? Top::OBJECT : Top::ARRAY;
        } else {
            note_value(is_object, false);
        }
        ++open_;
        return true;
    }

    bool close_container() {
        --open_;
        if (open_ == 1) patches_open_ = false;
        return true;
    }

    void keep(std::string& text) {
        // A later member of the same name replaces the earlier one.
        if (auto found = set_.find(name_); found != set_.end()) {
            found->second = std::move(text);
        } else if (set_.size() < KEPT_MEMBERS) {
            set_.emplace(std::move(name_), std::move(text));
        }
    }

    bool too_deep() {
        error_ = core::str_cat("nested more than ", MAX_DEPTH, " levels deep");
        return false;
    }

    std::expected<PatchSet, std::string> patches() {
        if (!strings_only_) return std::unexpected(NOT_STRINGS);
        return std::move(set_);
    }

    int open_ = 0;
    Top top_ = Top::NONE;
    const char* type_ = "";
    std::size_t elements_ = 0;
    bool member_is_patches_ = false;
    int patches_given_ = 0;
    bool patches_open_ = false;
    bool strings_only_ = true;
    std::string name_;
    PatchSet set_;
    std::optional<std::string> error_;
};

}  // namespace

std::string store_request_body(std::string_view unit) {
    return json{{"unit", unit}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<PatchSet, std::string> read_store_reply(std::string_view body) {
    if (body.size() > STORE_REPLY_MAX_BYTES) {
        return std::unexpected(
            core::str_cat("reply longer than ", STORE_REPLY_MAX_BYTES, " bytes"));
    }
    ReplyReader reader;
    json::sax_parse(body.begin(), body.end(), &reader);
    return reader.result();
}

}  // namespace kelpd::upgrade
