#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovana::helper {

// One message of the helper protocol, decoded afresh for every message.
struct Job {
  std::string Type;          // "helper-hello", "helper-token", "install"
  std::string JobId;         // "job": the service's id of one installation job
  std::string IP;            // the TV's address on the local network
  int64_t PairPort = 0;      // 0 or less: no pairing
  std::string PairCode;      // empty: no pairing
  int64_t ConnectPort = 0;
  std::string ApkURL;        // "apkUrl"
  std::string Server;        // decoded, not used
  std::string Claim;         // handed to the app when it starts
  std::string Token;         // "helper-token"
  std::string Name;          // "helper-hello"
  std::string Site;          // "helper-hello"
};

// Decodes one message; false when it is not a JSON object or a value does not
// fit its field (a port as a string or a fraction).
bool decodeJob(std::string_view text, Job& job);

}  // namespace tovana::helper
