#include "control/message.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/system/error_code.hpp>

#include <cmath>
#include <optional>

#include "base/utf8.h"

namespace tovana::control {

namespace {

namespace json = boost::json;
using boost::system::error_code;
using json::string_view;

enum class Field { none, type, ev, x, y, dx, dy, text, key, name, reason };

// key equals lower (all lower-case ASCII letters) but for letter case.
bool keyIs(string_view key, std::string_view lower) {
  if (key.size() != lower.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // lower holds letters only, so setting bit 5 folds exactly A-Z onto a-z.
    if ((static_cast<unsigned char>(key[i]) | 0x20) != static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

Field fieldOf(string_view key) {
  switch (key.size()) {
    case 1:
      if (keyIs(key, "x")) return Field::x;
      if (keyIs(key, "y")) return Field::y;
      break;
    case 2:
      if (keyIs(key, "ev")) return Field::ev;
      if (keyIs(key, "dx")) return Field::dx;
      if (keyIs(key, "dy")) return Field::dy;
      break;
    case 3:
      if (keyIs(key, "key")) return Field::key;
      break;
    case 4:
      if (keyIs(key, "type")) return Field::type;
      if (keyIs(key, "text")) return Field::text;
      if (keyIs(key, "name")) return Field::name;
      break;
    case 6:
      if (keyIs(key, "reason")) return Field::reason;
      break;
  }
  return Field::none;
}

bool isAscii(string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Fills one Msg from the events of the streaming parser. Only the values of
// the top-level object's members count; everything nested is skipped.
struct Handler {
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  Msg* msg = nullptr;
  int depth = 0;
  Field field = Field::none;  // the top-level member whose value comes next
  std::string key;            // a key that arrives in parts
  std::string part;           // a string value that arrives in parts

  void start(Msg& m) {
    msg = &m;
    depth = 0;
    field = Field::none;
    key.clear();
    part.clear();
  }

  bool mismatch(error_code& ec) {
    ec = json::error::test_failure;
    return false;
  }

  // A known member needs a scalar.
  bool containerBegins(error_code& ec) {
    if (depth == 1 && field != Field::none) return mismatch(ec);
    ++depth;
    return true;
  }

  std::string* stringField() {
    switch (field) {
      case Field::type: return &msg->Type;
      case Field::ev: return &msg->Ev;
      case Field::text: return &msg->Text;
      case Field::key: return &msg->Key;
      case Field::name: return &msg->Name;
      case Field::reason: return &msg->Reason;
      default: return nullptr;
    }
  }

  double* numberField() {
    switch (field) {
      case Field::x: return &msg->X;
      case Field::y: return &msg->Y;
      case Field::dx: return &msg->Dx;
      case Field::dy: return &msg->Dy;
      default: return nullptr;
    }
  }

  bool number(double d, error_code& ec) {
    if (depth == 0) return mismatch(ec);
    if (depth == 1 && field != Field::none) {
      double* target = numberField();
      if (!target || !std::isfinite(d)) return mismatch(ec);
      *target = d;
      field = Field::none;
    }
    return true;
  }

  // Any other scalar: fine where it is skipped, a mismatch where it counts.
  bool otherScalar(error_code& ec) {
    if (depth == 0 || (depth == 1 && field != Field::none)) return mismatch(ec);
    return true;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) {
    if (depth == 0) return mismatch(ec);  // the message must be an object
    return containerBegins(ec);
  }
  bool on_array_end(std::size_t, error_code&) {
    --depth;
    if (depth == 1) field = Field::none;
    return true;
  }
  bool on_object_begin(error_code& ec) { return containerBegins(ec); }
  bool on_object_end(std::size_t n, error_code& ec) { return on_array_end(n, ec); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth == 1) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (depth != 1) return true;
    if (key.empty()) {
      field = fieldOf(s);
    } else {
      key.append(s.data(), s.size());
      field = fieldOf(key);
      key.clear();
    }
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (depth == 1 && field != Field::none) part.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (depth == 0) return mismatch(ec);
    if (depth != 1 || field == Field::none) return true;
    std::string* target = stringField();
    if (!target) return mismatch(ec);
    if (!part.empty()) {
      part.append(s.data(), s.size());
      s = part;
    }
    if (isAscii(s)) {
      target->assign(s.data(), s.size());
    } else {
      *target = utf8::sanitize(std::string_view(s.data(), s.size()));
    }
    part.clear();
    field = Field::none;
    return true;
  }

  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code& ec) {
    return number(static_cast<double>(i), ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    return number(static_cast<double>(u), ec);
  }
  bool on_double(double d, string_view, error_code& ec) { return number(d, ec); }
  bool on_bool(bool, error_code& ec) { return otherScalar(ec); }
  bool on_null(error_code& ec) {
    if (depth == 0) return mismatch(ec);
    if (depth == 1) field = Field::none;  // null leaves the field as it is
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

json::parse_options options() {
  json::parse_options opt;
  opt.max_depth = 512;
  opt.allow_invalid_utf8 = true;  // replaced by U+FFFD instead
  return opt;
}

}  // namespace

void reset(Msg& msg) {
  msg.Type.clear();
  msg.Ev.clear();
  msg.X = msg.Y = msg.Dx = msg.Dy = 0;
  msg.Text.clear();
  msg.Key.clear();
  msg.Name.clear();
  msg.Reason.clear();
}

bool decodeMsg(std::string_view text, Msg& msg) {
  // One parser per thread, reused: no allocation once it has warmed up.
  thread_local json::basic_parser<Handler> parser(options());
  parser.reset();
  parser.handler().start(msg);
  error_code ec;
  const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && parser.done() && n == text.size();
}

}  // namespace tovana::control
