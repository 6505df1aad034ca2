#include "helper/zip_lib.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tovana::helper {

namespace {

// The library the build compiled against, by its versioned name.
constexpr const char* kLibraryName = TOVANA_LIBZIP_NAME;

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

std::expected<ZipLib, Error> load() {
  void* lib = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::unexpected(Error(why ? why : kLibraryName));
  }
  ZipLib api{};
  const bool ok =
      bind(lib, "zip_fdopen", api.fdopen) && bind(lib, "zip_discard", api.discard) &&
      bind(lib, "zip_error_init_with_code", api.error_init_with_code) &&
      bind(lib, "zip_error_strerror", api.error_strerror) && bind(lib, "zip_error_fini", api.error_fini) &&
      bind(lib, "zip_strerror", api.strerror) && bind(lib, "zip_get_num_entries", api.get_num_entries) &&
      bind(lib, "zip_get_name", api.get_name) &&
      bind(lib, "zip_file_get_external_attributes", api.file_get_external_attributes) &&
      bind(lib, "zip_fopen_index", api.fopen_index) && bind(lib, "zip_fread", api.fread) &&
      bind(lib, "zip_fclose", api.fclose);
  // On failure the library stays open: a later dlopen gives the same handle.
  if (!ok) return std::unexpected(Error(std::string(kLibraryName) + " lacks a function it needs"));
  return api;  // the library stays loaded for the life of the process
}

}  // namespace

std::expected<const ZipLib*, Error> loadZipLib() {
  static std::mutex loading;
  static ZipLib api;
  static bool loaded = false;
  std::lock_guard lock(loading);
  if (!loaded) {
    auto got = load();
    if (!got) return std::unexpected(got.error());
    api = *got;
    loaded = true;
  }
  return &api;
}

}  // namespace tovana::helper
