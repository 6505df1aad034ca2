#pragma once

// Test doubles for the control session: a captured terminal, scripted
// connections that need no network (support/queued_connection.h), and a
// session on the real dialer.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/env.h"
#include "base/output.h"
#include "control/session.h"
#include "support/queued_connection.h"
#include "transport/dial.h"
#include "transport/websocket.h"

namespace tovana::control::testing {

// What the session prints when its connection is lost.
inline const std::string kLost = "Connection lost — reconnecting…\n";

// An Output whose lines can be read back.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()), out_(fileno(file_)) {}
  ~CapturedOutput() { std::fclose(file_); }
  Output& out() { return out_; }
  // What has been written so far (held lines not included).
  std::string text() {
    std::string all;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fileno(file_), buf, sizeof buf, at);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return all;
  }

 private:
  FILE* file_;
  Output out_;
};

// A connection that hands out queued messages, then ends with a failure.
using FakeConnection = test::QueuedConnection;

// A session wired to the real dialer, with pauses and handled messages recorded.
struct Harness {
  CapturedOutput output;
  std::vector<Msg> handled;
  std::vector<std::chrono::seconds> pauses;

  SessionDeps deps(std::vector<std::string> bases) {
    return {.dialer = ws::networkDialer(fixedEnv({})),
            .bases = std::move(bases),
            .pause = [this](std::chrono::seconds s) { pauses.push_back(s); },
            .out = &output.out(),
            .handle = [this](const Msg& m) { handled.push_back(m); }};
  }
};

}  // namespace tovana::control::testing
