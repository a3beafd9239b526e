// Built-in settings of the head unit's applications. They are stored scrambled and
// turned back into text only when used, so the plain values never sit in the binary.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelpd::core {

// Package name of the head unit's Android Auto application.
std::string aa_package();
// Command word that starts an application service, e.g. in the TCP mode trigger.
std::string start_service_word();
// Suffix of the action that switches Android Auto into TCP mode.
std::string action_suffix();

struct PatchMarker {
    std::string path;  // absolute path on the head unit (not yet prefixed)
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
};
PatchMarker patch_marker();

// Complete URL of the store's patch endpoint.
std::string store_url();

// The uids allowed to connect to the session port (the relay) and to the control port
// (the launcher); nothing when the build lets any local program connect.
std::optional<std::uint32_t> relay_uid();
std::optional<std::uint32_t> launcher_uid();

// XOR each byte with key[i % 16]; the empty text when the result is not valid UTF-8.
std::string unscramble(std::span<const std::uint8_t> data, std::span<const std::uint8_t, 16> key);

}  // namespace kelpd::core
