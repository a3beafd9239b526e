#include "upgrade/store_messages.h"

#include <nlohmann/json.hpp>

#include "core/strcat.h"
#include "core/text.h"
#include "upgrade/json_reader.h"

namespace kelpd::upgrade {

namespace {

using json = nlohmann::json;

constexpr std::string_view PATCHES = "patches";
constexpr const char* NOT_STRINGS = "\"patches\" is not an object of strings";
// Levels below the top value; the patch set needs two.
constexpr int MAX_DEPTH = 128;

// A syntax error quotes what it stopped in, which a store could make megabytes long.
constexpr std::size_t MAX_ERROR_BYTES = 200;

std::string reply_error_text(std::string_view what) {
    if (what.size() <= MAX_ERROR_BYTES) return core::utf8_lossy(what);
    return core::str_cat(core::utf8_lossy(what.substr(0, MAX_ERROR_BYTES)), "...");
}

// How many members of "patches" are kept: a set with more cannot pass the checks, so a
// reply of a million members costs no more than one of four.
constexpr std::size_t KEPT_MEMBERS = PATCH_FILES.size() + 1;

const char* type_name(JsonType type) {
    switch (type) {
        case JsonType::NUL:
            return "null";
        case JsonType::BOOLEAN:
            return "boolean";
        case JsonType::NUMBER:
            return "number";
        case JsonType::STRING:
            return "string";
        case JsonType::OBJECT:
            return "object";
        case JsonType::ARRAY:
            return "array";
    }
    return "";
}

// Follows the reply as the reader meets it and keeps only the "patches" value's strings (at
// most KEPT_MEMBERS of them, none longer than a patch may be): nothing else of the document
// is ever decoded, so memory stays near the body's size, whatever the shape. Faults of shape
// are noted and judged once the whole body has been read, so a syntax error anywhere wins.
class ReplyReader final : public JsonHandler {
  public:
    JsonSink sink(bool name) override {
        if (name && open_ == 1 && top_ == Top::OBJECT) return {&name_, PATCHES.size()};
        if (!in_patches()) return {};
        if (name) return {&name_};
        return {&text_, PATCH_MAX_BYTES};
    }

    void value(JsonType type) override {
        const bool is_object = type == JsonType::OBJECT;
        if (open_ == 0) {
            top_ = is_object ? Top::OBJECT : type == JsonType::ARRAY ? Top::ARRAY : Top::SCALAR;
            type_ = type_name(type);
        } else {
            note_value(is_object, type == JsonType::STRING);
            if (type == JsonType::STRING && in_patches()) keep();
        }
        if (is_object || type == JsonType::ARRAY) ++open_;
    }

    void name() override {
        if (open_ == 1 && top_ == Top::OBJECT) {
            member_is_patches_ = name_ == PATCHES;
            if (member_is_patches_) begin_patches();
        }
    }

    void end() override {
        --open_;
        if (open_ == 1) patches_open_ = false;
    }

    std::expected<PatchSet, std::string> result() {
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

    void keep() {
        // A text too long to be a patch fails the checks whatever it holds: an empty one
        // stands in for it.
        std::string text = text_.size() > PATCH_MAX_BYTES ? std::string() : std::move(text_);
        // A later member of the same name replaces the earlier one.
        if (auto found = set_.find(name_); found != set_.end()) {
            found->second = std::move(text);
        } else if (set_.size() < KEPT_MEMBERS) {
            set_.emplace(std::move(name_), std::move(text));
        }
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
    std::string text_;
    PatchSet set_;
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
    if (auto read = read_json(body, reader, MAX_DEPTH); !read) {
        return std::unexpected(reply_error_text(read.error()));
    }
    return reader.result();
}

}  // namespace kelpd::upgrade
