#include "qr/module_rows.h"

#include "qr/capacity.h"
#include "qr/segments.h"

namespace kelpd::qr {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The version ranges that share character count field widths, and so a best split.
struct VersionRange {
    int first;
    int last;
};
constexpr VersionRange VERSION_RANGES[] = {{1, 9}, {10, 26}, {27, 40}};

std::expected<QrCode, std::string> encode(std::string_view bytes) {
    for (const VersionRange& r : VERSION_RANGES) {
        std::vector<QrSegment> segments = optimal_segments(bytes, r.first);
        if (const int version = smallest_version_m(segments, r.first, r.last)) {
            return QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, version, version, -1,
                                          /*boostEcl=*/false);
        }
        // Too long for the range: the next one's wider count fields may hold it.
    }
    return std::unexpected("data too long");
}

std::string render(const QrCode& code) {
    const int size = code.getSize();
    std::string out;
    out.reserve(static_cast<std::size_t>(size) * (size + 1));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) out.push_back(code.getModule(x, y) ? '1' : '0');
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> module_rows(std::string_view bytes) {
    auto code = encode(bytes);
    if (!code) return std::unexpected(code.error());
    return render(*code);
}

}  // namespace kelpd::qr
