#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace tovana::helper {

// Settings of one download; tests shorten the stall time-out.
struct DownloadOptions {
  Env env = fixedEnv({});  // proxy variables, SSL_CERT_FILE, SSL_CERT_DIR; none unless given
  // A transfer that receives no byte for this long fails.
  std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
};

// Fetches address into the file at path, replacing what was there. A final
// status other than 200 is "HTTP <code>" and touches no file. The file is
// created with mode 0666 (less the umask); after a failed copy the partial
// file stays.
Status download(const std::string& address, const std::string& path,
                const DownloadOptions& options);

// The same into a file that is already open for writing; it is emptied once
// the final status is 200. fd stays open. name is used in failure texts.
Status downloadToFd(const std::string& address, int fd, const std::string& name,
                    const DownloadOptions& options);

// Whether address answers as a download would find it: the same request
// (proxy, certificates, redirects), ended once a 200 answer's head is here.
// Writes nothing.
Status probeDownload(const std::string& address, const DownloadOptions& options);

// What an answer said about the version of the file it carried, to ask the
// server later whether that file changed; empty when the answer had none.
struct Validators {
  std::string etag;          // ETag
  std::string lastModified;  // Last-Modified

  bool empty() const { return etag.empty() && lastModified.empty(); }
};

// Whether a download that asked about an earlier copy got a new file.
enum class Freshness { changed, unchanged };

struct Fetched {
  Freshness freshness = Freshness::changed;
  Validators validators;  // of the answer that brought a changed file
};

// downloadToFd, asking the server whether the copy that known describes has
// changed: If-None-Match with its ETag, else If-Modified-Since with its
// Last-Modified; a plain request when known is empty. A 304 to that question
// is Freshness::unchanged and leaves fd as it is; a 200 fills fd and gives
// that answer's validators.
std::expected<Fetched, Error> downloadIfChanged(const std::string& address, int fd,
                                                const std::string& name, const Validators& known,
                                                const DownloadOptions& options);

}  // namespace tovana::helper
