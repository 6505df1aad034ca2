#include "helper/unzip.h"

#include <cerrno>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include "base/fs.h"
#include "base/output.h"
#include "base/scope_exit.h"
#include "helper/zip_lib.h"

namespace tovana::helper {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kDefaultFileMode = 0644;  // archives made elsewhere record no Unix mode

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Why a folder below the target could not be reached.
struct WalkFailure {
  std::string path;  // the step that failed
  int err = 0;
  bool link = false;  // that step is a symbolic link
};

// Folders below the target, reached one step at a time without following
// symbolic links, so nothing below the target can lead a write elsewhere.
class Tree {
 public:
  explicit Tree(const std::string& dir) : dir_(dir) {}

  // Opens the folder rel (cleaned, relative; "" for the target itself),
  // making missing steps with mode 0755.
  std::expected<Fd, WalkFailure> open(std::string_view rel) {
    if (!rootTried_) {  // the target is made only once an entry lands in it
      rootTried_ = true;
      makeDirs(dir_, kFolderMode);  // a failure shows when the first file is made
      root_ = Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      rootErr_ = root_.fd < 0 ? errno : 0;
    }
    if (root_.fd < 0) return std::unexpected(WalkFailure{dir_, rootErr_, false});
    Fd cur(::dup(root_.fd));
    if (cur.fd < 0) return std::unexpected(WalkFailure{dir_, errno, false});
    size_t start = 0;
    while (start < rel.size()) {
      size_t end = rel.find('/', start);
      if (end == std::string_view::npos) end = rel.size();
      const std::string step(rel.substr(start, end - start));
      start = end + 1;
      Fd next(openStep(cur.fd, step));
      if (next.fd < 0 && errno == ENOENT) {
        ::mkdirat(cur.fd, step.c_str(), kFolderMode);
        next = Fd(openStep(cur.fd, step));
      }
      if (next.fd < 0) {
        WalkFailure failure{dir_ + "/" + std::string(rel.substr(0, end)), errno, false};
        struct stat st;
        failure.link = ::fstatat(cur.fd, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(st.st_mode);
        return std::unexpected(std::move(failure));
      }
      cur = std::move(next);
    }
    return cur;
  }

 private:
  static int openStep(int at, const std::string& step) {
    return ::openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }

  std::string dir_;
  bool rootTried_ = false;
  Fd root_;
  int rootErr_ = 0;
};

std::string openFailure(const std::string& path, const WalkFailure& f) {
  if (f.link) return fmt::format("open {}: will not follow the symbolic link {}", path, f.path);
  return fmt::format("open {}: {}", path, std::strerror(f.err));
}

// What kind of entry, and the permission bits of a file.
struct EntryKind {
  bool folder = false;
  bool link = false;
  mode_t mode = kDefaultFileMode;
};

EntryKind entryKind(const ZipLib& zip, zip_t* za, zip_uint64_t index, std::string_view name) {
  EntryKind kind;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip.file_get_external_attributes(za, index, 0, &system, &attributes) == 0 &&
      (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X)) {
    const mode_t unixMode = attributes >> 16;
    kind.folder = S_ISDIR(unixMode);
    kind.link = S_ISLNK(unixMode);
    kind.mode = unixMode & 0777;  // setuid, setgid and sticky are never kept
  }
  if (!name.empty() && name.back() == '/') kind.folder = true;
  return kind;
}

// Copies the open entry into out; false when it could not be copied whole.
bool copyEntry(const ZipLib& zip, zip_file_t* entry, int out, std::vector<char>& buffer) {
  for (;;) {
    zip_int64_t n = zip.fread(entry, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

Status unpackFile(const ZipLib& zip, zip_t* za, zip_uint64_t index, Tree& tree, const std::string& path,
                  std::string_view rel, mode_t mode, std::vector<char>& buffer) {
  const size_t slash = rel.rfind('/');
  const std::string_view parentRel = slash == std::string_view::npos ? "" : rel.substr(0, slash);
  const std::string leaf(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto parent = tree.open(parentRel);

  zip_file_t* entry = zip.fopen_index(za, index, 0);
  if (!entry) return fail(zip.strerror(za));
  if (!parent) {
    zip.fclose(entry);
    return fail(openFailure(path, parent.error()));
  }
  const int out = ::openat(parent->fd, leaf.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
  if (out < 0) {
    const int err = errno;
    struct stat st;
    const bool link =
        ::fstatat(parent->fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    zip.fclose(entry);
    return fail(openFailure(path, WalkFailure{path, err, link}));
  }
  // A file that did not arrive whole is not left behind as if it had.
  if (!copyEntry(zip, entry, out, buffer)) ::unlinkat(parent->fd, leaf.c_str(), 0);
  ::close(out);
  zip.fclose(entry);
  return {};
}

}  // namespace

Status unzipInto(int fd, const std::string& dir) {
  auto lib = loadZipLib();
  if (!lib) {
    ::close(fd);
    return std::unexpected(lib.error());
  }
  const ZipLib& zip = **lib;
  int zipErr = 0;
  zip_t* za = zip.fdopen(fd, 0, &zipErr);
  if (!za) {
    zip_error_t error;
    zip.error_init_with_code(&error, zipErr);
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    ::close(fd);
    return fail(std::move(text));
  }
  const ScopeExit closer([&zip, za] { zip.discard(za); });  // closes fd too

  const std::string root = cleanPath(dir);
  const std::string prefix = root + "/";
  Tree tree(root);
  std::vector<char> buffer(256 * 1024);

  const zip_int64_t count = zip.get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip.get_name(za, index, ZIP_FL_ENC_GUESS);
    if (!rawName) continue;
    const std::string_view name(rawName);
    const std::string path = cleanPath(dir + "/" + std::string(name));
    if (!path.starts_with(prefix)) continue;  // outside the target, or the target itself
    const std::string_view rel = std::string_view(path).substr(prefix.size());

    const EntryKind kind = entryKind(zip, za, index, name);
    if (kind.link) continue;
    if (kind.folder) {
      tree.open(rel);  // a failure is ignored
      continue;
    }
    if (Status st = unpackFile(zip, za, index, tree, path, rel, kind.mode, buffer); !st) return st;
  }
  return {};
}

}  // namespace tovana::helper
