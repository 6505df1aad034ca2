#include "archive.h"

#include <cstdio>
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

bool isPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == ':' || c == '-' || c == '[' || c == ']';
    if (!fine) return false;
  }
  return true;
}

std::string adbScript(std::string_view base) {
  // base holds only the characters of a plain host and port after http://,
  // so it is safe inside single quotes.
  return "#!/bin/sh\n"
         "# adb of the simulated TVs of the Tovana local service: hands its arguments\n"
         "# to the service, which answers as the TV at that address would. It reaches\n"
         "# no device.\n"
         "n=$#\n"
         "for a do set -- \"$@\" --data-urlencode \"a=$a\"; done\n"
         "shift \"$n\"\n"
         "curl -s --fail-with-body --noproxy '*' --max-time 60 \\\n"
         "  -H 'X-Tovana-Simulated-TV: 1' \"$@\" '" +
         std::string(base) + "/adb'\n"
         "status=$?\n"
         "case $status in\n"
         "  0) exit 0 ;;\n"
         "  22) exit 1 ;;  # the TV's answer was a failure\n"
         "  *) echo \"adb: the Tovana local service at " + std::string(base) +
         " did not answer (curl exit $status)\"; exit 1 ;;\n"
         "esac\n";
}

std::expected<std::string, std::string> platformToolsArchive(std::string_view base) {
  return zipOf({
      {"platform-tools/", "", kFolder | 0755},
      {"platform-tools/adb", adbScript(base), kFile | 0755},
      {"platform-tools/NOTICE.txt",
       "These platform-tools come from the Tovana local service. Their adb talks\n"
       "only to the service's simulated TVs.\n",
       kFile | 0644},
  });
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
