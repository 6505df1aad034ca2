#include <algorithm>
#include <utility>
#include <vector>

#include "input/keyboard_x11.h"

namespace tovana::input::x11 {

Layout::Layout(const Xlib& x, Display* display) : x_(x) {
  x.DisplayKeycodes(display, &min_, &max_);
  xkb_ = x.kbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  readGroup(display);
}

Layout::~Layout() {
  if (xkb_) x_.kbFreeKeyboard(xkb_, 0, True);
}

void Layout::readGroup(Display* display) {
  XkbStateRec state{};
  if (x_.kbGetState(display, XkbUseCoreKbd, &state) == Success) group_ = state.group;
}

KeySym Layout::firstLevel(int keycode) const {
  if (keycode < xkb_->min_key_code || keycode > xkb_->max_key_code) return NoSymbol;
  const int groups = XkbKeyNumGroups(xkb_, keycode);
  if (groups == 0) return NoSymbol;
  int group = group_;
  if (group >= groups) {
    // As the server maps a group the key does not have.
    const unsigned info = XkbKeyGroupInfo(xkb_, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        group = groups - 1;
        break;
      case XkbRedirectIntoRange:
        group = XkbOutOfRangeGroupNumber(info);
        if (group >= groups) group = 0;
        break;
      default:
        group %= groups;
        break;
    }
  }
  return XkbKeySymEntry(xkb_, keycode, 0, group);
}

std::vector<KeyRow> Layout::spare(Display* display) const {
  std::vector<KeyRow> out;
  int width = 0;
  KeySym* core =
      x_.GetKeyboardMapping(display, static_cast<::KeyCode>(min_), max_ - min_ + 1, &width);
  for (int k = min_; k <= max_ && core; ++k) {
    const KeySym* first = core + (k - min_) * width;
    if (std::all_of(first, first + width, [](KeySym s) { return s == NoSymbol; })) {
      out.push_back({k, {first, first + width}});
    }
  }
  if (core) x_.Free(core);
  return out;
}

KeyRow Layout::last(Display* display) const { return currentRow(x_, display, max_); }

bool isBinding(const KeyRow& row, unsigned long keysym) {
  return keysym != NoSymbol && !row.syms.empty() && row.syms[0] == keysym &&
         std::ranges::all_of(row.syms, [&](unsigned long s) { return s == keysym || s == NoSymbol; });
}

KeyRow currentRow(const Xlib& x, Display* display, int keycode) {
  int width = 0;
  KeyRow row{keycode, {}};
  if (KeySym* syms = x.GetKeyboardMapping(display, static_cast<::KeyCode>(keycode), 1, &width)) {
    row.syms.assign(syms, syms + width);
    x.Free(syms);
  }
  return row;
}

bool setKeys(const Xlib& x, Display* display, const std::vector<KeySetting>& keys) {
  if (keys.empty()) return true;
  XkbDescPtr xkb = x.kbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return false;
  int lo = xkb->max_key_code, hi = xkb->min_key_code;
  for (const KeySetting& k : keys) {
    if (k.keycode < xkb->min_key_code || k.keycode > xkb->max_key_code) continue;
    int oneLevel[XkbNumKbdGroups] = {XkbOneLevelIndex};
    if (k.keysym == NoSymbol) {
      // No group at all, as a keycode without keysyms has.
      if (x.kbChangeTypesOfKey(xkb, k.keycode, 0, XkbGroup1Mask, oneLevel, nullptr) != Success) {
        continue;
      }
    } else if (x.kbChangeTypesOfKey(xkb, k.keycode, 1, XkbGroup1Mask, oneLevel, nullptr) ==
               Success) {
      XkbKeySymsPtr(xkb, k.keycode)[0] = k.keysym;
    } else {
      continue;
    }
    lo = std::min(lo, k.keycode);
    hi = std::max(hi, k.keycode);
  }
  if (lo <= hi) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<::KeyCode>(lo);
    changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
    x.kbChangeMap(display, xkb, &changes);
  }
  x.kbFreeKeyboard(xkb, 0, True);
  return true;
}

void putRowsBack(const Xlib& x, Display* display, const std::vector<KeyRow>& rows) {
  std::vector<KeySetting> empty;
  for (const KeyRow& row : rows) {
    if (std::ranges::all_of(row.syms, [](unsigned long s) { return s == NoSymbol; })) {
      empty.push_back({row.keycode, NoSymbol});
    } else {
      std::vector<KeySym> syms(row.syms.begin(), row.syms.end());
      x.ChangeKeyboardMapping(display, row.keycode, static_cast<int>(syms.size()), syms.data(), 1);
    }
  }
  setKeys(x, display, empty);
}

ModifiersCleared::ModifiersCleared(const Xlib& x, Display* display) : x_(x), display_(display) {
  XkbStateRec state{};
  if (x.kbGetState(display, XkbUseCoreKbd, &state) != Success) return;
  locked_ = state.locked_mods;
  latched_ = state.latched_mods;
  if (locked_) x.kbLockModifiers(display, XkbUseCoreKbd, locked_, 0);
  if (latched_) x.kbLatchModifiers(display, XkbUseCoreKbd, latched_, 0);
  if (state.base_mods == 0) return;
  // The modifier keys that are down, released through XTEST; those that
  // stay down are held on a real keyboard.
  char down[32];
  x.QueryKeymap(display, down);
  auto isDown = [](const char* keys, int k) { return (keys[k / 8] >> (k % 8)) & 1; };
  std::vector<int> modifierKeys;
  if (XModifierKeymap* map = x.GetModifierMapping(display)) {
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const int k = map->modifiermap[i];
      if (k != 0 && isDown(down, k)) modifierKeys.push_back(k);
    }
    x.FreeModifiermap(map);
  }
  for (int k : modifierKeys) x.TestFakeKeyEvent(display, static_cast<unsigned>(k), False, CurrentTime);
  x.Sync(display, False);
  x.QueryKeymap(display, down);
  for (int k : modifierKeys) {
    if (!isDown(down, k)) released_.push_back(k);
  }
  if (x.kbGetState(display, XkbUseCoreKbd, &state) == Success) held_ = state.base_mods != 0;
}

ModifiersCleared::~ModifiersCleared() {
  // After every key of the text has reached the server.
  x_.Sync(display_, False);
  for (int k : released_) {
    x_.TestFakeKeyEvent(display_, static_cast<unsigned>(k), True, CurrentTime);
  }
  if (latched_) x_.kbLatchModifiers(display_, XkbUseCoreKbd, latched_, latched_);
  if (locked_) x_.kbLockModifiers(display_, XkbUseCoreKbd, locked_, locked_);
  x_.Flush(display_);
}

}  // namespace tovana::input::x11
