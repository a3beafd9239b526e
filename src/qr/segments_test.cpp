#include "qr/segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

namespace kelpd::qr::KELPD_TEST_FILE {
namespace {

using qrcodegen::QrSegment;

int total_bits(std::string_view text, int version) {
    return QrSegment::getTotalBits(optimal_segments(text, version), version);
}

// The least bit length over every way of cutting `text` into segments, each segment
// costed whole: a slow, plain search to hold the fast one against.
int least_bits(std::string_view text, int version) {
    const auto fits = [](char c, int mode) {
        if (mode == 0) return c >= '0' && c <= '9';
        if (mode == 1)
            return std::string_view("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:").find(c) !=
                   std::string_view::npos;
        return true;
    };
    const auto segment_bits = [&](int mode, int n) {
        if (mode == 0)
            return 4 + QrSegment::Mode::NUMERIC.numCharCountBits(version) + n / 3 * 10 +
                   (n % 3 == 0   ? 0
                    : n % 3 == 1 ? 4
                                 : 7);
        if (mode == 1)
            return 4 + QrSegment::Mode::ALPHANUMERIC.numCharCountBits(version) + n / 2 * 11 +
                   n % 2 * 6;
        return 4 + QrSegment::Mode::BYTE.numCharCountBits(version) + 8 * n;
    };
    std::vector<int> best(text.size() + 1, INT_MAX / 2);
    best[0] = 0;
    for (std::size_t end = 1; end <= text.size(); ++end) {
        for (int mode = 0; mode < 3; ++mode) {
            for (std::size_t start = end; start-- > 0 && fits(text[start], mode);) {
                best[end] = std::min(best[end], best[start] + segment_bits(mode, int(end - start)));
            }
        }
    }
    return best[text.size()];
}

TEST(QrSegments, ChosenSplitIsAsShortAsAnySplit) {
    std::mt19937 random(14);
    const std::string alphabet = "0123456789ABZ $:az~\xc3\xa9";
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 60);
        // Runs of one class of characters make mixed splits worth having.
        while (static_cast<int>(text.size()) < length) {
            const char c = alphabet[random() % alphabet.size()];
            text.append(1 + random() % 12, c);
        }
        for (int version : {1, 10, 27}) {
            ASSERT_EQ(total_bits(text, version), least_bits(text, version))
                << "text \"" << text << "\" version " << version;
        }
    }
}

TEST(QrSegments, ModesFollowTheText) {
    struct Case {
        std::string text;
        std::vector<const QrSegment::Mode*> modes;
    };
    const std::string digits(30, '7');
    const Case cases[] = {
        {"", {}},
        {"HELLO", {&QrSegment::Mode::ALPHANUMERIC}},
        {"hello", {&QrSegment::Mode::BYTE}},
        {"0123456789", {&QrSegment::Mode::NUMERIC}},
        {"a1b", {&QrSegment::Mode::BYTE}},  // too short a run to pay for two headers
        {"a" + digits + "b",
         {&QrSegment::Mode::BYTE, &QrSegment::Mode::NUMERIC, &QrSegment::Mode::BYTE}},
    };
    for (const Case& c : cases) {
        const auto segments = optimal_segments(c.text, 1);
        std::vector<const QrSegment::Mode*> modes;
        for (const auto& s : segments) modes.push_back(&s.getMode());
        EXPECT_EQ(modes, c.modes) << c.text;
    }
}

}  // namespace
}  // namespace kelpd::qr::KELPD_TEST_FILE
