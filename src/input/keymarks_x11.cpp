#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/keyboard_x11.h"
#include "input/keymarks_x11.h"

#include <X11/Xatom.h>

namespace tovana::input::x11 {
namespace {

constexpr std::string_view kPrefix = "_TOVANA_CONTROL_KEYS_";
// A mark: per keycode its number, the keysym bound, the width of the saved
// row and the row itself. Marks longer than this are not ours.
constexpr long kMaxLongs = 256 * 16;

// The longs of a mark, read whole.
std::vector<long> readMark(const Xlib& x, Display* display, Atom name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (x.GetWindowProperty(display, DefaultRootWindow(display), name, 0, kMaxLongs, False,
                          XA_INTEGER, &type, &format, &count, &after, &data) == Success &&
      type == XA_INTEGER && format == 32 && after == 0 && data) {
    const long* longs = reinterpret_cast<const long*>(data);
    out.assign(longs, longs + count);
  }
  if (data) x.Free(data);
  return out;
}

// Puts back the keycodes of one mark that still have their binding.
int putBack(const Xlib& x, Display* display, const std::vector<long>& mark) {
  std::vector<KeyRow> rows;
  for (size_t i = 0; i + 3 <= mark.size();) {
    const long keycode = mark[i], keysym = mark[i + 1], saved = mark[i + 2];
    if (saved < 0 || i + 3 + static_cast<size_t>(saved) > mark.size() || keycode < 8 ||
        keycode > 255) {
      break;
    }
    KeyRow before{static_cast<int>(keycode), {}};
    for (long j = 0; j < saved; ++j) {
      before.syms.push_back(static_cast<unsigned long>(mark[i + 3 + static_cast<size_t>(j)]));
    }
    i += 3 + static_cast<size_t>(saved);
    KeyRow now = currentRow(x, display, before.keycode);
    if (isBinding(now, static_cast<unsigned long>(keysym))) {
      rows.push_back(std::move(before));
    }
  }
  putRowsBack(x, display, rows);
  return static_cast<int>(rows.size());
}

}  // namespace

KeyMarks::KeyMarks(const Xlib& x, Display* display) : x_(x), display_(display) {
  XSetWindowAttributes none{};
  owner_ = x.CreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, 0, &none);
  char name[64];
  std::snprintf(name, sizeof name, "%.*s%lx", static_cast<int>(kPrefix.size()), kPrefix.data(),
                static_cast<unsigned long>(owner_));
  name_ = x.InternAtom(display, name, False);
  x.SetSelectionOwner(display, name_, owner_, CurrentTime);
}

KeyMarks::~KeyMarks() {
  x_.DeleteProperty(display_, DefaultRootWindow(display_), name_);
  x_.Flush(display_);
}

void KeyMarks::write(const std::vector<KeyPool::Binding>& bound, const KeyPool& pool) {
  const Window root = DefaultRootWindow(display_);
  if (bound.empty()) {
    x_.DeleteProperty(display_, root, name_);
    return;
  }
  std::vector<long> mark;
  for (const KeyPool::Binding& b : bound) {
    const KeyRow* before = pool.original(b.keycode);
    if (!before) continue;
    mark.push_back(b.keycode);
    mark.push_back(static_cast<long>(b.keysym));
    mark.push_back(static_cast<long>(before->syms.size()));
    for (unsigned long s : before->syms) mark.push_back(static_cast<long>(s));
  }
  x_.ChangeProperty(display_, root, name_, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(mark.data()),
                    static_cast<int>(mark.size()));
}

int KeyMarks::sweep(const Xlib& x, Display* display) {
  const Window root = DefaultRootWindow(display);
  int count = 0;
  Atom* names = x.ListProperties(display, root, &count);
  int putBackCount = 0;
  for (int i = 0; i < count; ++i) {
    char* text = x.GetAtomName(display, names[i]);
    const bool ours = text && std::string_view(text).starts_with(kPrefix);
    if (text) x.Free(text);
    if (!ours || x.GetSelectionOwner(display, names[i]) != None) continue;
    putBackCount += putBack(x, display, readMark(x, display, names[i]));
    x.DeleteProperty(display, root, names[i]);
  }
  if (names) x.Free(names);
  x.Flush(display);
  return putBackCount;
}

}  // namespace tovana::input::x11
