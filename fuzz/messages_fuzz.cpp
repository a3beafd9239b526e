// The readers of the phone's messages on any payload, and the log forms of what they read:
// whatever a phone sends, the forms stay valid UTF-8 on one line without control bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "setup/message_ids.h"
#include "setup/messages.h"
#include "setup/text_forms.h"

using namespace kelpd;

namespace {

template <class T>
void check_log_safe(const std::optional<T>& value) {
    const std::string shown = setup::text_form(value);
    if (!core::valid_utf8(shown)) std::abort();
    for (unsigned char c : shown) {
        if (c < 0x20 || c == 0x7F) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the message, the rest is its payload.
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 3 == 0) {
        const setup::VersionInfo v = setup::read_version_response(payload);
        check_log_safe(v.phone_id);
        check_log_safe(v.status);
    } else {
        const setup::StatusReport r = setup::read_status_report(
            data[0] % 3 == 1 ? setup::CONNECT_STATUS : setup::START_RESPONSE, payload);
        check_log_safe(r.status);
        check_log_safe(r.ip);
        check_log_safe(r.hint);
    }
    return 0;
}
