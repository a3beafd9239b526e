#include "setup/text_forms.h"

#include "core/escape.h"
#include "core/strcat.h"

namespace kelpd::setup {

std::string quoted(std::string_view text) { return core::str_cat('"', core::escaped(text), '"'); }

std::string text_form(std::optional<std::int32_t> number) {
    return number ? core::str_cat("Some(", *number, ")") : std::string("None");
}

std::string text_form(const std::optional<std::string>& text) {
    return text ? core::str_cat("Some(", quoted(*text), ")") : std::string("None");
}

}  // namespace kelpd::setup
