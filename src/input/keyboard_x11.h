#pragma once

// The keyboard map and state as typing uses them: which keycode types a
// keysym in the active layout group, the rows of the core map, one change for
// many rows, and the modifiers that the computer's own keyboard holds.
// Include after every other header (see xlib_x11.h).

#include <vector>

#include "input/keypool_x11.h"
#include "input/xlib_x11.h"

namespace tovana::input::x11 {

// The keyboard map as the server has it now, with the XKB group in use.
class Layout {
 public:
  Layout(const Xlib& x, Display* display);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // The keycode that types keysym with no modifier in the active group (a
  // key with fewer groups counts as the server maps it), else 0. Keycodes
  // for which skip is true are passed over.
  template <typename Skip>
  int unshifted(unsigned long keysym, Skip skip) const {
    for (int k = min_; k <= max_ && xkb_; ++k) {
      if (firstLevel(k) == keysym && !skip(k)) return k;
    }
    return 0;
  }

  // Reads the XKB group in use again (the map is read once).
  void readGroup(Display* display);

  // The keycodes with no keysym at all, with their rows.
  std::vector<KeyRow> spare(Display* display) const;
  // The last keycode's row (borrowed when no keycode is spare).
  KeyRow last(Display* display) const;

 private:
  KeySym firstLevel(int keycode) const;

  const Xlib& x_;
  int min_ = 0;
  int max_ = 0;
  int group_ = 0;
  XkbDescPtr xkb_ = nullptr;
};

// Whether row, as the server reads a keycode bound by setKeys back, is the
// binding of keysym: keysym first, nothing else.
bool isBinding(const KeyRow& row, unsigned long keysym);

// A keycode and the keysym it is to type (0: none at all).
struct KeySetting {
  int keycode;
  unsigned long keysym;
};

// Gives each keycode one group of one level holding its keysym (so neither
// Shift nor the group in use alters it), or no keysym, in one change of the
// XKB map over the keycodes from the first to the last: the keys in between
// are sent back as read, whole. Returns false when the map could not be
// read.
bool setKeys(const Xlib& x, Display* display, const std::vector<KeySetting>& keys);

// Puts the rows back: those of no keysym through setKeys, any other (a
// borrowed keycode's) by a core change of its own.
void putRowsBack(const Xlib& x, Display* display, const std::vector<KeyRow>& rows);

// The row of keycode as the server has it now.
KeyRow currentRow(const Xlib& x, Display* display, int keycode);

// What the computer's keyboard holds while a text is typed: locked and
// latched modifiers are cleared, modifier keys held through XTEST released;
// keys held on a real keyboard cannot be released from here (held then
// tells typing to go through bindings every level of which is the
// character). restore() puts it all back.
class ModifiersCleared {
 public:
  ModifiersCleared(const Xlib& x, Display* display);
  ~ModifiersCleared();
  ModifiersCleared(const ModifiersCleared&) = delete;
  ModifiersCleared& operator=(const ModifiersCleared&) = delete;

  bool held() const { return held_; }

 private:
  const Xlib& x_;
  Display* display_;
  unsigned locked_ = 0;
  unsigned latched_ = 0;
  std::vector<int> released_;
  bool held_ = false;
};

}  // namespace tovana::input::x11
