#include "support/adb_wire.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tovana::test::adb {

namespace {

constexpr size_t kHeaderSize = 24;
// What a host may send before it knows this device's limit.
constexpr uint32_t kLargestAccepted = 1024 * 1024;

bool readAll(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

uint32_t checksum(std::string_view data) {
  uint32_t sum = 0;
  for (char c : data) sum += uint8_t(c);
  return sum;
}

void putLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t getLe32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(in[at + size_t(i)]);
  return v;
}

std::string encode(const Message& m) {
  std::string out;
  out.reserve(kHeaderSize + m.data.size());
  putLe32(out, m.command);
  putLe32(out, m.arg0);
  putLe32(out, m.arg1);
  putLe32(out, static_cast<uint32_t>(m.data.size()));
  putLe32(out, checksum(m.data));
  putLe32(out, m.command ^ 0xffffffffu);
  out += m.data;
  return out;
}

std::optional<Message> readMessage(int fd, Sums sums) {
  char header[kHeaderSize];
  if (!readAll(fd, header, kHeaderSize)) return std::nullopt;
  const std::string_view h(header, kHeaderSize);
  Message m{getLe32(h, 0), getLe32(h, 4), getLe32(h, 8), {}};
  const uint32_t length = getLe32(h, 12);
  const uint32_t sum = getLe32(h, 16);
  if (getLe32(h, 20) != (m.command ^ 0xffffffffu) || length > kLargestAccepted) return std::nullopt;
  m.data.resize(length);
  if (length > 0 && !readAll(fd, m.data.data(), length)) return std::nullopt;
  // A host that has not yet seen this device's version may leave the sum out.
  const bool left = sum == 0 && sums == Sums::optional;
  if (!left && sum != checksum(m.data)) return std::nullopt;
  return m;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string shellPacket(uint8_t id, std::string_view data) {
  std::string out(1, static_cast<char>(id));
  putLe32(out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

}  // namespace tovana::test::adb
