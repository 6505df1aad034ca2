#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The spare keycodes that typed text borrows for characters the keyboard
// layout has no key for. A keycode keeps its character for the whole control
// session, so an application that reads its input late still finds it there;
// it is taken for another character only when every spare keycode is bound,
// the least recently used first. No X calls: the injector applies the rows.
namespace tovana::input::x11 {

// One keycode's row of the core keyboard map.
struct KeyRow {
  int keycode = 0;
  std::vector<unsigned long> syms;
  bool operator==(const KeyRow&) const = default;
};

class KeyPool {
 public:
  // The keycodes that bindings may take, each with the row it has now.
  explicit KeyPool(std::vector<KeyRow> spare);

  // How many characters can be bound at once.
  size_t capacity() const { return spare_.size(); }

  // The keycode bound to keysym (counted as a use), else 0.
  int find(unsigned long keysym);

  // Binds each of keysyms that is not bound yet: to a free keycode, else to
  // the least recently used binding of a keysym not among them. At most
  // capacity() distinct keysyms; the caller splits longer sets. Returns the
  // keycodes given a new keysym.
  struct Change {
    int keycode;
    unsigned long keysym;
  };
  std::vector<Change> bind(std::span<const unsigned long> keysyms);

  // The rows to put back (every bound keycode with the row it had before);
  // nothing is bound afterwards.
  std::vector<KeyRow> release();

  struct Binding {
    int keycode;
    unsigned long keysym;
  };
  // What is bound now, in keycode order.
  std::vector<Binding> bindings() const;

  // The row a keycode had before it was bound; null for other keycodes.
  const KeyRow* original(int keycode) const;

 private:
  struct Slot {
    KeyRow before;
    unsigned long keysym = 0;  // 0: free
    uint64_t used = 0;
  };
  std::vector<Slot> spare_;
  uint64_t clock_ = 0;
};

}  // namespace tovana::input::x11
