#include "helper/zip_lib.h"

namespace tovana::helper {

std::expected<const ZipLib*, Error> loadZipLib() {
  static constexpr ZipLib lib{
      &::zip_fdopen,      &::zip_discard,         &::zip_error_init_with_code,
      &::zip_error_strerror, &::zip_error_fini,   &::zip_strerror,
      &::zip_get_num_entries, &::zip_get_name,    &::zip_file_get_external_attributes,
      &::zip_fopen_index, &::zip_fread,           &::zip_fclose,
  };
  return &lib;
}

}  // namespace tovana::helper
