#pragma once

// Marks on the root window of the keycodes a run has bound, so that the next
// run puts them back when this one was killed before it could. Each run
// writes its own property, named after a selection it owns for as long as
// its connection lives: the server drops the selection when the connection
// goes, however the program ended, and a mark whose selection has no owner
// is left over. Include after every other header (see xlib_x11.h).

#include <vector>

#include "input/keypool_x11.h"
#include "input/xlib_x11.h"

namespace tovana::input::x11 {

class KeyMarks {
 public:
  KeyMarks(const Xlib& x, Display* display);
  ~KeyMarks();  // removes this run's mark
  KeyMarks(const KeyMarks&) = delete;
  KeyMarks& operator=(const KeyMarks&) = delete;

  // Records what is bound now: each keycode with its keysym and the row to
  // put back. Written before the keyboard map changes.
  void write(const std::vector<KeyPool::Binding>& bound, const KeyPool& pool);

  // Puts back the keycodes of the marks that runs which are gone left, where
  // the keycode still has the binding, and removes those marks. Returns how
  // many keycodes were put back.
  static int sweep(const Xlib& x, Display* display);

 private:
  const Xlib& x_;
  Display* display_;
  Window owner_ = 0;
  Atom name_ = 0;
};

}  // namespace tovana::input::x11
