#include "daemon/qr_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/strcat.h"
#include "daemon/qr_capacity.h"
#include "daemon/qr_segments.h"

namespace kelpd {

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

void write_whole(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::expected<std::string, std::string> qr_rows(std::string_view bytes) {
    auto code = encode(bytes);
    if (!code) return std::unexpected(code.error());
    return render(*code);
}

int qr_command(std::span<const std::string> args) {
    if (args.empty()) {
        std::fputs("usage: kelpd qr <TEXT>\n", stderr);
        return 1;
    }
    const auto rows = qr_rows(args[0]);
    if (!rows) {
        std::fputs(str_cat("QR_FAILED: QR generation error: ", rows.error(), "\n").c_str(), stderr);
        return 1;
    }
    write_whole(STDOUT_FILENO, *rows);
    return 0;
}

}  // namespace kelpd
