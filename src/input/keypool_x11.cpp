#include "input/keypool_x11.h"

#include <algorithm>
#include <utility>

namespace tovana::input::x11 {

KeyPool::KeyPool(std::vector<KeyRow> spare) {
  std::ranges::sort(spare, {}, &KeyRow::keycode);
  for (KeyRow& row : spare) spare_.push_back({std::move(row), 0, 0});
}

int KeyPool::find(unsigned long keysym) {
  for (Slot& s : spare_) {
    if (s.keysym == keysym && keysym != 0) {
      s.used = ++clock_;
      return s.before.keycode;
    }
  }
  return 0;
}

std::vector<KeyPool::Change> KeyPool::bind(std::span<const unsigned long> keysyms) {
  std::vector<Change> changes;
  auto wanted = [&](unsigned long keysym) {
    return std::ranges::find(keysyms, keysym) != keysyms.end();
  };
  for (const unsigned long keysym : keysyms) {
    if (keysym == 0 || find(keysym) != 0) continue;
    // A free keycode, else the binding used longest ago that this set does
    // not need (free ones count as never used).
    Slot* take = nullptr;
    for (Slot& s : spare_) {
      if (s.keysym != 0 && wanted(s.keysym)) continue;
      if (!take || s.used < take->used) take = &s;
    }
    if (!take) break;  // more keysyms than keycodes: the caller splits
    take->keysym = keysym;
    take->used = ++clock_;
    changes.push_back({take->before.keycode, keysym});
  }
  return changes;
}

std::vector<KeyRow> KeyPool::release() {
  std::vector<KeyRow> rows;
  for (Slot& s : spare_) {
    if (s.keysym == 0) continue;
    rows.push_back(s.before);
    s.keysym = 0;
    s.used = 0;
  }
  return rows;
}

std::vector<KeyPool::Binding> KeyPool::bindings() const {
  std::vector<Binding> out;
  for (const Slot& s : spare_) {
    if (s.keysym != 0) out.push_back({s.before.keycode, s.keysym});
  }
  return out;
}

const KeyRow* KeyPool::original(int keycode) const {
  for (const Slot& s : spare_) {
    if (s.before.keycode == keycode) return &s.before;
  }
  return nullptr;
}

}  // namespace tovana::input::x11
