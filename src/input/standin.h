#pragma once

// The simulated platform behind the stand-in input calls (builds without the
// macOS event services). It simulates the main display, answers the
// Accessibility check and records every call.
//
// From outside the program it is driven by environment variables read once
// at start:
//   TOVANA_SIM_DISPLAY=WxH+X+Y  the main display's bounds (default 1440x900+0+0)
//   TOVANA_SIM_TRUSTED=0|1      the Accessibility answer (default 1)
//   TOVANA_SIM_EVENTS=FILE      append one line per call to FILE (see traceLine)
// Tests record in-process with a Recorder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovana::standin {

// The main display's bounds in global points.
struct Display {
  double x = 0;
  double y = 0;
  double width = 1440;
  double height = 900;
};

enum class Op {
  mainDisplay,     // CGMainDisplayID
  displayBounds,   // CGDisplayBounds
  createMouse,     // CGEventCreateMouseEvent
  createKey,       // CGEventCreateKeyboardEvent
  createScroll,    // CGEventCreateScrollWheelEvent
  setUnicode,      // CGEventKeyboardSetUnicodeString
  setField,        // CGEventSetIntegerValueField
  post,            // CGEventPost
  release,         // CFRelease of an event
  createOptions,   // CFDictionaryCreate
  askTrusted,      // AXIsProcessTrustedWithOptions
  releaseOptions,  // CFRelease of the options dictionary
};

// One call. Only the fields of its kind are set.
struct Call {
  Op op{};
  uint32_t id = 0;        // the event; 0 when its creation failed
  uint32_t type = 0;      // createMouse: event type
  uint32_t button = 0;    // createMouse: mouse button
  double x = 0;           // createMouse: global point
  double y = 0;
  uint32_t code = 0;      // createKey: virtual key code
  bool down = false;      // createKey: key-down
  uint32_t unit = 0;      // createScroll: scroll unit
  uint32_t count = 0;     // createScroll: wheel count
  int32_t wheel1 = 0;     // createScroll
  int32_t wheel2 = 0;
  std::u16string units{}; // setUnicode
  uint32_t field = 0;     // setField: the field and its value
  int64_t value = 0;
  uint32_t tap = 0;       // post
  bool prompt = false;    // createOptions, askTrusted: prompt option set to true
  bool answer = false;    // askTrusted
};

// The call's line in the TOVANA_SIM_EVENTS file, without the line feed:
//   create <id> mouse <type> <x> <y> <button>   (x, y with three decimals)
//   create <id> key <code> <1|0>
//   create <id> scroll <unit> <count> <wheel1> <wheel2>
//   unicode <id> <u1> [<u2>]                     (four hex digits a unit)
//   field <id> <field> <value>
//   post <id> <tap>
//   release <id>
//   trusted prompt=<0|1> answer=<0|1>
// Empty for the calls that have no line (display queries, the dictionary).
std::string traceLine(const Call& call);

// Records every call while it exists; one at a time. Event ids start again at
// 1. The display and the trust answer are put back when it goes.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The trace lines of the calls that have one.
  std::vector<std::string> lines() const;
  // Events created and not released yet.
  size_t liveEvents() const { return live_.size(); }

  std::vector<Call> calls;
  // Fills, posts and releases of events that do not exist.
  std::vector<std::string> faults;
  // Event creations (counted from 1 while recording) that fail.
  std::set<uint32_t> failCreate;

  // Used by the stand-in.
  bool nextCreateFails();
  void record(Call call);

 private:
  std::set<uint32_t> live_;
  uint32_t creations_ = 0;
  Display savedDisplay_;
  bool savedTrusted_;
};

// The double-click interval the stand-in reports, in seconds.
inline constexpr double kDoubleClickSeconds = 0.5;

void setDisplay(const Display& display);
Display display();
void setTrusted(bool trusted);

// Appends trace lines to the file at path from now on ("" stops); false when
// it cannot be opened.
bool traceTo(const std::string& path);

// Parses WxH+X+Y (each offset with + or -; WxH alone puts the origin at 0,0).
std::optional<Display> parseDisplay(std::string_view text);

// What the stand-in's C API (cg_standin.cpp) hands its calls to.
// Who takes the calls; asked on the way of every event, so read inline.
struct Watchers {
  Recorder* recorder = nullptr;
  int traceFd = -1;
};
extern Watchers watchers;
// True while a recorder or a trace file takes calls.
inline bool watched() { return watchers.recorder != nullptr || watchers.traceFd >= 0; }
// The call to the trace file and the recorder.
void emit(Call call);
// True while a recorder takes calls.
inline bool recording() { return watchers.recorder != nullptr; }
// The call to the recorder only (calls that have no trace line).
void recordOnly(Call call);
// A new event id, or 0 when the recorder makes this creation fail.
uint32_t createEvent();
// The Accessibility answer.
bool isTrusted();

}  // namespace tovana::standin
