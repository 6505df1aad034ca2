#include "state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tovana::local {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxFile = 64 * 1024;

bool isKey(std::string_view key) {
  if (key.size() != 26) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

std::string textAt(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string failure(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::optional<SavedState> loadState(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFile) return std::nullopt;
  json::error_code ec;
  const json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const json::object& o = v.as_object();
  SavedState state{textAt(o, "key"), std::nullopt};
  if (!isKey(state.key)) return std::nullopt;
  if (const json::value* h = o.if_contains("helper"); h && h->is_object()) {
    HelperRecord helper{textAt(h->as_object(), "name"), textAt(h->as_object(), "site"),
                        textAt(h->as_object(), "token")};
    if (!helper.token.empty()) state.helper = std::move(helper);
  }
  return state;
}

std::expected<void, std::string> saveState(const std::string& path, const SavedState& state) {
  json::object o{{"key", state.key}};
  if (state.helper) {
    o["helper"] = json::object{
        {"name", state.helper->name}, {"site", state.helper->site}, {"token", state.helper->token}};
  } else {
    o["helper"] = nullptr;
  }
  const std::string text = json::serialize(o) + "\n";
  const std::string partial = path + ".partial";
  ::unlink(partial.c_str());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("cannot create", partial));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string failed = failure("cannot write", partial);
      ::close(fd);
      ::unlink(partial.c_str());
      return std::unexpected(failed);
    }
    done += static_cast<std::size_t>(n);
  }
  // For the owner only, whatever the file-creation mask left.
  const bool modeSet = ::fchmod(fd, 0600) == 0;
  if (::close(fd) != 0 || !modeSet) {
    const std::string failed = failure("cannot write", partial);
    ::unlink(partial.c_str());
    return std::unexpected(failed);
  }
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string failed = failure("cannot replace", path);
    ::unlink(partial.c_str());
    return std::unexpected(failed);
  }
  return {};
}

}  // namespace tovana::local
