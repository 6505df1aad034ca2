#pragma once

#include <chrono>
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

}  // namespace tovana::helper
