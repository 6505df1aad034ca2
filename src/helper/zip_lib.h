#pragma once

// libzip, the functions the unzipping uses. On Linux it is loaded when the
// first archive is opened: the system's libzip brings OpenSSL with it, and
// every run of the program would pay for loading them. On macOS it is linked.

#include <expected>

#include <zip.h>

#include "base/error.h"

namespace tovana::helper {

struct ZipLib {
  decltype(&::zip_fdopen) fdopen;
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
};

// libzip, loaded unless that was done already; the loader's failure when it
// cannot be. A failure is not kept: the next call tries again.
std::expected<const ZipLib*, Error> loadZipLib();

}  // namespace tovana::helper
