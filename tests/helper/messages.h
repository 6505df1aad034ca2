#pragma once

// What the service says to a site helper, as the tests script it.

#include <string>

namespace tovana::helper {

inline const std::string kHello =
    R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})";

// An install job for the TV at ip; pairPort 0 means it is paired already.
inline std::string installMessage(const std::string& job, const std::string& ip,
                                  const std::string& apkUrl, int pairPort = 0,
                                  const std::string& pairCode = "123456") {
  return R"({"type":"install","job":")" + job + R"(","ip":")" + ip + R"(","pairPort":)" +
         std::to_string(pairPort) + R"(,"pairCode":")" + pairCode +
         R"(","connectPort":5555,"apkUrl":")" + apkUrl + R"(","claim":"c"})";
}

}  // namespace tovana::helper
