#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovana::local {

// Whether host (a Host header) is a plain HOST[:PORT] that may be written
// into an address the service hands out: a name or IPv4 address of letters,
// digits, "." and "-", or an IPv6 address in brackets, and a port of digits.
// Brackets anywhere else (which curl would read as a pattern) are refused.
bool isPlainHost(std::string_view host);

// Whether address, an IP address literal (IPv6 without brackets), is a
// loopback address in any of its written forms: 127.x.y.z, ::1 in short or
// full form, and IPv4 loopback mapped into IPv6 (::ffff:127.0.0.1).
bool isLoopback(std::string_view address);

// What -listen gives: ADDRESS:PORT, the address in brackets when it is IPv6.
struct ListenAddress {
  std::string address;  // without brackets
  std::uint16_t port = 0;
};
std::optional<ListenAddress> parseListen(std::string_view text);

}  // namespace tovana::local
