#pragma once

// The adb wire protocol's pieces, as the device stand-in speaks them: the
// 24-byte message header and its checks, and the little-endian words of the
// shell v2 and sync framings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovana::test::adb {

// A four-letter command or request id as the wire carries it.
constexpr uint32_t word(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 |
         uint32_t(uint8_t(name[2])) << 16 | uint32_t(uint8_t(name[3])) << 24;
}

inline constexpr uint32_t kCnxn = word("CNXN");
inline constexpr uint32_t kAuth = word("AUTH");
inline constexpr uint32_t kOpen = word("OPEN");
inline constexpr uint32_t kOkay = word("OKAY");
inline constexpr uint32_t kWrte = word("WRTE");
inline constexpr uint32_t kClse = word("CLSE");

// The first protocol version, under which both sides check payload sums.
inline constexpr uint32_t kVersion = 0x01000000;
// The largest payload this device takes or sends.
inline constexpr uint32_t kMaxPayload = 256 * 1024;

// AUTH's first argument.
inline constexpr uint32_t kAuthToken = 1;
inline constexpr uint32_t kAuthSignature = 2;
inline constexpr uint32_t kAuthPublicKey = 3;

// Shell v2 packet ids.
inline constexpr uint8_t kShellStdout = 1;
inline constexpr uint8_t kShellExit = 3;

struct Message {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  std::string data;
};

// The sum of the payload's bytes, the header's data check.
uint32_t checksum(std::string_view data);

// The message as the wire carries it: header (with its sum and magic) and
// payload.
std::string encode(const Message& m);

// How a received message was checked against its header.
enum class Sums { required, optional };

// Reads one whole message from fd. nullopt when the connection ended, or the
// header's magic, length or (as sums asks) sum does not hold.
std::optional<Message> readMessage(int fd, Sums sums);

// Writes all of data to fd; false when the connection is gone.
bool writeAll(int fd, std::string_view data);

void putLe32(std::string& out, uint32_t v);
uint32_t getLe32(std::string_view in, size_t at);

// One shell v2 packet: id, length, data.
std::string shellPacket(uint8_t id, std::string_view data);

}  // namespace tovana::test::adb
