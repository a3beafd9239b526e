// Tests and benchmarks only: lines of /proc/net/tcp and tcp6 as the kernel prints them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelpd::testkit {

inline constexpr std::string_view TCP_HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
inline constexpr std::string_view TCP6_HEADER =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// IPv6 addresses as tcp6 prints them: the unspecified one, and the head unit's
// 192.168.43.1 and a phone's 192.168.43.10 mapped into IPv6.
inline const std::string V6_ANY(32, '0');
inline const std::string V6_HEAD_UNIT = "0000000000000000FFFF0000012BA8C0";
inline const std::string V6_PHONE = "0000000000000000FFFF00000A2BA8C0";

// One data line; `local` and `remote` are "address:port" in the table's hexadecimal form.
inline std::string tcp_line(unsigned slot, std::string_view local, std::string_view remote,
                            std::string_view state, unsigned uid = 10052) {
    char head[16];
    std::snprintf(head, sizeof head, "%4u: ", slot);
    std::string line = head;
    line.append(local).append(" ").append(remote).append(" ").append(state);
    char tail[128];
    std::snprintf(tail, sizeof tail,
                  " 00000000:00000000 00:00000000 00000000 %5u        0 %u 1 0000000000000000 "
                  "20 4 30 10 -1\n",
                  uid, 40000 + slot);
    return line.append(tail);
}

// An IPv4 address:port in table form, e.g. (0x0100007F, 5288) -> "0100007F:14A8".
inline std::string tcp4_endpoint(std::uint32_t table_address, std::uint16_t port) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", table_address, port);
    return text;
}

// An IPv4-mapped IPv6 address:port in table form.
inline std::string tcp6_endpoint(std::uint32_t table_address, std::uint16_t port) {
    char text[48];
    std::snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", table_address, port);
    return text;
}

}  // namespace kelpd::testkit
