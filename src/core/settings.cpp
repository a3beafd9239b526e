#include "core/settings.h"

#include "builtin_settings.inc"
#include "core/text.h"

namespace kelpd::core {

namespace {

template <std::size_t N>
std::string plain(const std::array<std::uint8_t, N>& data) {
    return unscramble(data, scrambled::KEY);
}

// The number is stored as scrambled text, so it is decoded first and then parsed; text that does
// not parse gives 0.
std::uint32_t plain_number(std::span<const std::uint8_t> data) {
    // The build checks that both numbers fit 32 bits.
    return static_cast<std::uint32_t>(parse_u64(unscramble(data, scrambled::KEY)).value_or(0));
}

// An empty setting is no number.
std::optional<std::uint32_t> optional_number(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    return plain_number(data);
}

}  // namespace

// XOR undoes itself, so the same step scrambles and unscrambles. Byte 17 uses key[1]: with a key
// byte of 2, 0x40 becomes 0x42, "B".
std::string unscramble(std::span<const std::uint8_t> data, std::span<const std::uint8_t, 16> key) {
    std::string out(data.size(), '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        out[i] = static_cast<char>(data[i] ^ key[i % 16]);
    }
    // Empty data also gives the empty text, so a caller cannot tell the two cases apart.
    if (!valid_utf8(out)) return {};
    return out;
}

std::string aa_package() { return plain(scrambled::k_aa_package); }
std::string start_service_word() { return plain(scrambled::k_start_service_word); }
std::string action_suffix() { return plain(scrambled::k_action_suffix); }
std::string store_url() { return plain(scrambled::k_store_url); }

std::optional<std::uint32_t> relay_uid() { return optional_number(scrambled::k_relay_uid); }
std::optional<std::uint32_t> launcher_uid() { return optional_number(scrambled::k_launcher_uid); }

PatchMarker patch_marker() {
    return PatchMarker{plain(scrambled::k_patch_marker_path),
                       plain_number(scrambled::k_patch_marker_offset),
                       plain_number(scrambled::k_patch_marker_value)};
}

}  // namespace kelpd::core
