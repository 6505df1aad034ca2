#include "archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zip.h>

namespace tovana::local {

namespace {

struct Entry {
  std::string name;
  std::string content;  // empty for a folder
  unsigned mode;        // with the file type bits
};

constexpr unsigned kFolder = 0040000;
constexpr unsigned kFile = 0100000;

// The archive of the entries, made in memory.
std::expected<std::string, std::string> zipOf(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return std::unexpected(std::string(zip_error_strerror(&error)));
  // Kept past zip_close, which writes the archive into it.
  zip_source_keep(buffer);
  const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> own(buffer, zip_source_free);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) return std::unexpected(std::string(zip_error_strerror(&error)));
  for (const Entry& e : entries) {
    zip_int64_t index;
    if (e.mode & kFolder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = data ? zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && data) zip_source_free(data);
    }
    if (index < 0 || zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0,
                                                      ZIP_OPSYS_UNIX, e.mode << 16) != 0) {
      std::string text = zip_strerror(za);
      zip_discard(za);
      return std::unexpected(text);
    }
  }
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    return std::unexpected(text);
  }
  if (zip_source_open(buffer) != 0) return std::unexpected(std::string("cannot read the archive"));
  std::string out;
  if (zip_source_seek(buffer, 0, SEEK_END) == 0) {
    const zip_int64_t size = zip_source_tell(buffer);
    if (size > 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0) {
      out.resize(static_cast<std::size_t>(size));
      if (zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
    }
  }
  zip_source_close(buffer);
  if (out.empty()) return std::unexpected(std::string("cannot read the archive"));
  return out;
}

}  // namespace

std::string adbScript(std::string_view base, std::string_view key) {
  // base holds only the characters of a plain host and port after http://,
  // and key only letters and digits, so both are safe inside single quotes.
  // printf is built into sh: the key appears on no command line.
  return "#!/bin/sh\n"
         "# adb of the simulated TVs of the Tovana local service: hands its arguments\n"
         "# to the service, which answers as the TV at that address would. It reaches\n"
         "# no device. It holds the key of one run of the service.\n"
         "n=$#\n"
         "for a do set -- \"$@\" --data-urlencode \"a=$a\"; done\n"
         "shift \"$n\"\n"
         "printf 'X-Tovana-Key: %s\\n' '" +
         std::string(key) +
         "' |\n"
         "  curl -g -s --fail-with-body --noproxy '*' --max-time 60 \\\n"
         "  -H 'X-Tovana-Simulated-TV: 1' -H @- \"$@\" '" +
         std::string(base) + "/adb'\n"
         "status=$?\n"
         "case $status in\n"
         "  0) exit 0 ;;\n"
         "  22) exit 1 ;;  # the TV's answer was a failure\n"
         "  *) echo \"adb: the Tovana local service at " + std::string(base) +
         " did not answer (curl exit $status)\"; exit 1 ;;\n"
         "esac\n";
}

constexpr std::string_view kNotice =
    "These platform-tools come from the Tovana local service. Their adb talks\n"
    "only to the service's simulated TVs.\n";

std::expected<std::string, std::string> platformToolsArchive(std::string_view base,
                                                             std::string_view key) {
  return zipOf({
      {"platform-tools/", "", kFolder | 0700},
      {"platform-tools/adb", adbScript(base, key), kFile | 0700},
      {"platform-tools/NOTICE.txt", std::string(kNotice), kFile | 0644},
  });
}

namespace {

std::expected<void, std::string> failure(std::string_view what, const std::string& path) {
  return std::unexpected(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// folder and its missing parents, for their owner only.
std::expected<void, std::string> makeFolders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string path = folder.substr(0, slash);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure("mkdir", path);
    if (slash == std::string::npos) return {};
  }
}

// The file at path with content and mode, replaced whole: written beside it,
// then renamed over it.
std::expected<void, std::string> writeFile(const std::string& path, std::string_view content,
                                           mode_t mode) {
  const std::string partial = path + ".partial";
  ::unlink(partial.c_str());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failure("open", partial);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto failed = failure("write", partial);
      ::close(fd);
      ::unlink(partial.c_str());
      return failed;
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode exactly, whatever the file-creation mask took away.
  const bool modeSet = ::fchmod(fd, mode) == 0;
  if (::close(fd) != 0 || !modeSet) {
    auto failed = failure(modeSet ? "close" : "chmod", partial);
    ::unlink(partial.c_str());
    return failed;
  }
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    auto failed = failure("rename", partial);
    ::unlink(partial.c_str());
    return failed;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> writePlatformTools(const std::string& folder,
                                                    std::string_view base, std::string_view key) {
  const std::string tools = folder + "/platform-tools";
  if (auto made = makeFolders(tools); !made) return made;
  if (auto notice = writeFile(tools + "/NOTICE.txt", kNotice, 0644); !notice) return notice;
  return writeFile(tools + "/adb", adbScript(base, key), 0700);
}

std::expected<std::string, std::string> appArchive() {
  return zipOf({
      {"AndroidManifest.xml",
       "<!-- Stand-in for the Tovana Screens app (co.tovana.screens), served by the\n"
       "     Tovana local service to its simulated TVs. -->\n",
       kFile | 0644},
  });
}

}  // namespace tovana::local
