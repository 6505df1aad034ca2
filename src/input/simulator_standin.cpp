// The simulated platform behind the stand-in's Core Graphics calls (see
// cg_standin.cpp): the main display, the Accessibility answer, the recorder
// and the trace file. Without a recorder or trace file it does no I/O and
// allocates nothing.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fast_float/fast_float.h>

#include "base/output.h"
#include "input/clicks.h"
#include "input/standin.h"

namespace tovana::standin {
namespace {

struct State {
  Display display;
  bool trusted = true;
  std::atomic<uint32_t> lastId{0};
};

constinit State state;

}  // namespace

constinit Watchers watchers;

namespace {

void warn(const std::string& text) { writeAll(STDERR_FILENO, text + "\n"); }

void loadEnvironment() {
  const char* display = std::getenv("TOVANA_SIM_DISPLAY");
  if (display && *display) {
    if (auto parsed = parseDisplay(display)) {
      state.display = *parsed;
    } else {
      warn(std::string("TOVANA_SIM_DISPLAY: \"") + display +
           "\" is not WxH+X+Y; using 1440x900+0+0");
    }
  }
  const char* trusted = std::getenv("TOVANA_SIM_TRUSTED");
  if (trusted && *trusted) {
    if (std::strcmp(trusted, "0") == 0) {
      state.trusted = false;
    } else if (std::strcmp(trusted, "1") != 0) {
      warn(std::string("TOVANA_SIM_TRUSTED: \"") + trusted + "\" is not 0 or 1; using 1");
    }
  }
  const char* events = std::getenv("TOVANA_SIM_EVENTS");
  if (events && *events && !traceTo(events)) {
    warn(std::string("TOVANA_SIM_EVENTS: cannot open ") + events + ": " + std::strerror(errno));
  }
}

// Read once, before main runs.
const bool loaded = (loadEnvironment(), true);

}  // namespace

void emit(Call call) {
  if (watchers.traceFd >= 0) {
    std::string line = traceLine(call);
    if (!line.empty()) {
      line.push_back('\n');
      writeAll(watchers.traceFd, line);
    }
  }
  if (watchers.recorder) watchers.recorder->record(std::move(call));
}

void recordOnly(Call call) {
  if (watchers.recorder) watchers.recorder->record(std::move(call));
}

uint32_t createEvent() {
  if (watchers.recorder && watchers.recorder->nextCreateFails()) return 0;
  // Events are made on the one thread that injects: a load and a store, no
  // locked increment, on the way of every event.
  const uint32_t id = state.lastId.load(std::memory_order_relaxed) + 1;
  state.lastId.store(id, std::memory_order_relaxed);
  return id;
}

bool isTrusted() { return state.trusted; }

std::string traceLine(const Call& c) {
  char buf[160];
  int n = 0;
  switch (c.op) {
    case Op::createMouse:
      n = std::snprintf(buf, sizeof buf, "create %u mouse %u %.3f %.3f %u", c.id, c.type, c.x, c.y,
                        c.button);
      break;
    case Op::createKey:
      n = std::snprintf(buf, sizeof buf, "create %u key %u %d", c.id, c.code, c.down ? 1 : 0);
      break;
    case Op::createScroll:
      n = std::snprintf(buf, sizeof buf, "create %u scroll %u %u %d %d", c.id, c.unit, c.count,
                        c.wheel1, c.wheel2);
      break;
    case Op::setUnicode: {
      std::string line = "unicode " + std::to_string(c.id);
      for (char16_t u : c.units) {
        std::snprintf(buf, sizeof buf, " %04x", static_cast<unsigned>(u));
        line += buf;
      }
      return line;
    }
    case Op::setField:
      n = std::snprintf(buf, sizeof buf, "field %u %u %lld", c.id, c.field,
                        static_cast<long long>(c.value));
      break;
    case Op::post:
      n = std::snprintf(buf, sizeof buf, "post %u %u", c.id, c.tap);
      break;
    case Op::release:
      n = std::snprintf(buf, sizeof buf, "release %u", c.id);
      break;
    case Op::askTrusted:
      n = std::snprintf(buf, sizeof buf, "trusted prompt=%d answer=%d", c.prompt ? 1 : 0,
                        c.answer ? 1 : 0);
      break;
    case Op::mainDisplay:
    case Op::displayBounds:
    case Op::createOptions:
    case Op::releaseOptions:
      return {};
  }
  // Mouse points far outside the display can need more room than buf.
  if (n >= static_cast<int>(sizeof buf)) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "create %u mouse %u %.3f %.3f %u", c.id, c.type, c.x,
                  c.y, c.button);
    big.pop_back();
    return big;
  }
  return std::string(buf, static_cast<size_t>(n));
}

Recorder::Recorder() : savedDisplay_(state.display), savedTrusted_(state.trusted) {
  state.lastId.store(0, std::memory_order_relaxed);
  watchers.recorder = this;
}

Recorder::~Recorder() {
  watchers.recorder = nullptr;
  state.display = savedDisplay_;
  state.trusted = savedTrusted_;
}

std::vector<std::string> Recorder::lines() const {
  std::vector<std::string> out;
  for (const Call& c : calls) {
    std::string line = traceLine(c);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

bool Recorder::nextCreateFails() { return failCreate.contains(++creations_); }

void Recorder::record(Call call) {
  auto fault = [&](const char* what) {
    faults.push_back(std::string(what) + " of event " + std::to_string(call.id) +
                     ", which does not exist");
  };
  switch (call.op) {
    case Op::createMouse:
    case Op::createKey:
    case Op::createScroll:
      if (call.id != 0) live_.insert(call.id);
      break;
    case Op::setUnicode:
    case Op::setField:
      if (!live_.contains(call.id)) fault("fill");
      break;
    case Op::post:
      if (!live_.contains(call.id)) fault("post");
      break;
    case Op::release:
      if (live_.erase(call.id) == 0) fault("release");
      break;
    default:
      break;
  }
  calls.push_back(std::move(call));
}

void setDisplay(const Display& display) { state.display = display; }
Display display() { return state.display; }
void setTrusted(bool trusted) { state.trusted = trusted; }

bool traceTo(const std::string& path) {
  if (watchers.traceFd >= 0) ::close(watchers.traceFd);
  watchers.traceFd = -1;
  if (path.empty()) return true;
  watchers.traceFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return watchers.traceFd >= 0;
}

std::optional<Display> parseDisplay(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto number = [&](double& out) {
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
    auto [next, ec] = fast_float::from_chars(p, end, out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    p = next;
    return true;
  };
  auto offset = [&](double& out) {
    if (p == end || (*p != '+' && *p != '-')) return false;
    const bool negative = *p++ == '-';
    if (!number(out)) return false;
    if (negative) out = -out;
    return true;
  };
  Display d;
  if (!number(d.width) || p == end || *p++ != 'x' || !number(d.height)) return std::nullopt;
  if (d.width <= 0 || d.height <= 0) return std::nullopt;
  d.x = d.y = 0;
  if (p != end && (!offset(d.x) || !offset(d.y))) return std::nullopt;
  if (p != end) return std::nullopt;
  return d;
}

}  // namespace tovana::standin

namespace tovana::input {

Seconds doubleClickInterval() { return Seconds{standin::kDoubleClickSeconds}; }

}  // namespace tovana::input
