#include "qr/segments.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace kelpd::qr {

namespace {

using qrcodegen::QrSegment;

// A state is the mode of the open segment and how many of its characters are past the
// last full group (3 digits or 2 alphanumerics): the next character's cost depends on it.
enum State : int { NUM0, NUM1, NUM2, ALNUM0, ALNUM1, BYTE, STATES };

constexpr std::string_view ALNUM_CHARSET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return ALNUM_CHARSET.find(c) != std::string_view::npos; }

const QrSegment::Mode& mode_of(int state) {
    if (state <= NUM2) return QrSegment::Mode::NUMERIC;
    if (state <= ALNUM1) return QrSegment::Mode::ALPHANUMERIC;
    return QrSegment::Mode::BYTE;
}

bool allows(int state, char c) {
    if (state <= NUM2) return is_digit(c);
    if (state <= ALNUM1) return is_alnum(c);
    return true;
}

// Bits that one more character adds to a segment in `state`, and the state after it.
// Digits cost 4, 3, 3 (groups of three take 10 bits, a tail of one 4, of two 7);
// alphanumerics 6, 5 (pairs take 11, a single one 6); bytes 8.
struct Step {
    int bits;
    int next;
};
Step extend(int state) {
    switch (state) {
        case NUM0:
            return {4, NUM1};
        case NUM1:
            return {3, NUM2};
        case NUM2:
            return {3, NUM0};
        case ALNUM0:
            return {6, ALNUM1};
        case ALNUM1:
            return {5, ALNUM0};
        default:
            return {8, BYTE};
    }
}

// The states in which a segment begins, before its first character.
constexpr std::array<int, 3> FIRST_STATES = {NUM0, ALNUM0, BYTE};

QrSegment make_segment(int state, std::string_view text) {
    const std::string s(text);
    if (state <= NUM2) return QrSegment::makeNumeric(s.c_str());
    if (state <= ALNUM1) return QrSegment::makeAlphanumeric(s.c_str());
    return QrSegment::makeBytes(std::vector<std::uint8_t>(s.begin(), s.end()));
}

}  // namespace

std::vector<QrSegment> optimal_segments(std::string_view bytes, int version) {
    const std::size_t n = bytes.size();
    if (n == 0) return {};
    constexpr int INF = std::numeric_limits<int>::max() / 2;
    // cost[i][s]: least bits for the first i characters ending in state s; from[i][s]:
    // the state before character i-1; opened[i][s]: character i-1 began a new segment.
    std::vector<std::array<int, STATES>> cost(n + 1);
    std::vector<std::array<std::int8_t, STATES>> from(n + 1);
    std::vector<std::array<std::int8_t, STATES>> opened(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        cost[i + 1].fill(INF);
        // The cheapest way to end the segments so far, before a new one begins.
        int best_prev = 0;
        int best = 0;
        if (i > 0) {
            best = INF;
            for (int s = 0; s < STATES; ++s) {
                if (cost[i][s] < best) {
                    best = cost[i][s];
                    best_prev = s;
                }
            }
        }
        for (int s = 0; s < STATES && i > 0; ++s) {
            if (cost[i][s] >= INF || !allows(s, c)) continue;
            const Step step = extend(s);
            if (cost[i][s] + step.bits < cost[i + 1][step.next]) {
                cost[i + 1][step.next] = cost[i][s] + step.bits;
                from[i + 1][step.next] = static_cast<std::int8_t>(s);
                opened[i + 1][step.next] = 0;
            }
        }
        for (int first : FIRST_STATES) {
            if (!allows(first, c)) continue;
            const int bits =
                best + 4 + mode_of(first).numCharCountBits(version) + extend(first).bits;
            const int next = extend(first).next;
            if (bits < cost[i + 1][next]) {
                cost[i + 1][next] = bits;
                from[i + 1][next] = static_cast<std::int8_t>(best_prev);
                opened[i + 1][next] = 1;
            }
        }
    }
    int state = 0;
    for (int s = 1; s < STATES; ++s) {
        if (cost[n][s] < cost[n][state]) state = s;
    }
    // Walk back, cutting a segment wherever a character opened one.
    std::vector<QrSegment> reversed;
    std::size_t end = n;
    for (std::size_t i = n; i > 0; --i) {
        const bool opens = opened[i][state];
        const int kind = state;
        state = from[i][state];
        if (!opens) continue;
        reversed.push_back(make_segment(kind, bytes.substr(i - 1, end - (i - 1))));
        end = i - 1;
    }
    return {reversed.rbegin(), reversed.rend()};
}

}  // namespace kelpd::qr
