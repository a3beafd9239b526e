// parse_fields on any payload: entries lie inside the payload, the find_ functions agree
// with the entry list, and what the writers make of the entries decodes to the same list.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "setup/field_codec.h"

using namespace kelpd;

namespace {

bool same(const std::vector<setup::FieldEntry>& a, const std::vector<setup::FieldEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].number != b[i].number || a[i].value != b[i].value) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const std::vector<setup::FieldEntry> entries = setup::parse_fields(payload);

    std::string rewritten;
    std::set<std::uint32_t> numbers{0, 1, 2, 3};
    for (const setup::FieldEntry& e : entries) {
        numbers.insert(e.number);
        if (const auto* bytes = std::get_if<std::string_view>(&e.value)) {
            check(bytes->data() >= payload.data() &&
                  bytes->data() + bytes->size() <= payload.data() + payload.size());
            setup::put_bytes_field(rewritten, e.number, *bytes);
        } else {
            setup::put_varint_field(rewritten, e.number, std::get<std::uint64_t>(e.value));
        }
    }
    check(same(setup::parse_fields(rewritten), entries));

    for (std::uint32_t n : numbers) {
        std::optional<std::uint32_t> first_varint;
        for (const setup::FieldEntry& e : entries) {
            const auto* v = std::get_if<std::uint64_t>(&e.value);
            if (e.number == n && v) {
                first_varint = static_cast<std::uint32_t>(*v);
                break;
            }
        }
        check(setup::find_varint(payload, n) == first_varint);
        const auto text = setup::find_text(payload, n);
        check(!text || core::valid_utf8(*text));
    }
    return 0;
}
