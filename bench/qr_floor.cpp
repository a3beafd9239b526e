// The yardstick of `kelpd qr`: the encoder alone in a program of its own, built and linked
// as kelpd is. TEXT as a QR code at level M, the smallest version, printed as rows of 0
// and 1 in one write.
//
//   qr_floor TEXT
#include <unistd.h>

#include <qrcodegen/qrcodegen.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using qrcodegen::QrCode;
    const QrCode code = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(argv[1]),
                                               QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    // Each row's line feed in place from the start; the modules fill the rest.
    const std::size_t size = static_cast<std::size_t>(code.getSize());
    std::string out(size * (size + 1), '\n');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int x = static_cast<int>(i % (size + 1)), y = static_cast<int>(i / (size + 1));
        if (x < static_cast<int>(size)) out[i] = code.getModule(x, y) ? '1' : '0';
    }
    return ::write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0
                                                                                              : 1;
}
