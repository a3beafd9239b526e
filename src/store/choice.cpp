#include "store/choice.h"

#include <openssl/sha.h>

namespace kelpd::store {

std::string_view reason_name(Reason reason) {
    switch (reason) {
        case Reason::assigned:
            return "assigned";
        case Reason::staged:
            return "staged";
        case Reason::default_set:
            return "default";
    }
    return "";
}

int unit_bucket(std::string_view unit) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(unit.data()), unit.size(), digest);
    std::uint64_t high = 0;
    for (int i = 0; i < 8; ++i) high = high << 8 | digest[i];
    return static_cast<int>(high % 100);
}

std::optional<Choice> choose_set(const Rollout& rollout, std::string_view unit) {
    if (rollout.assigned) return Choice{*rollout.assigned, Reason::assigned};
    if (rollout.staged && unit_bucket(unit) < rollout.staged_percent) {
        return Choice{*rollout.staged, Reason::staged};
    }
    if (rollout.default_set) return Choice{*rollout.default_set, Reason::default_set};
    return std::nullopt;
}

}  // namespace kelpd::store
