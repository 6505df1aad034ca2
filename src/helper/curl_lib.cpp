#include "helper/curl_lib.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace tovana::helper {

namespace {

#ifdef __APPLE__
// The system's libcurl, by its full path. dyld looks a bare name up only in
// DYLD_LIBRARY_PATH, the program's rpaths and the current folder: the
// fallback to /usr/lib is gone for programs built against a current SDK, so
// "libcurl.4.dylib" alone is not found. The library lives in the shared
// cache; a full path reaches it although no file is on disk there.
constexpr const char* kLibraryName = "/usr/lib/libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

std::mutex loading;
CurlLib api;  // filled under loading, before loaded is set
std::atomic<const CurlLib*> loaded{nullptr};

std::expected<const CurlLib*, Error> load() {
  void* lib = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::unexpected(Error(why ? why : kLibraryName));
  }
  bool ok = bind(lib, "curl_global_init", api.global_init) && bind(lib, "curl_easy_init", api.easy_init) &&
            bind(lib, "curl_easy_setopt", api.easy_setopt) &&
            bind(lib, "curl_easy_perform", api.easy_perform) &&
            bind(lib, "curl_easy_getinfo", api.easy_getinfo) &&
            bind(lib, "curl_easy_strerror", api.easy_strerror) &&
            bind(lib, "curl_easy_cleanup", api.easy_cleanup) && bind(lib, "curl_url", api.url) &&
            bind(lib, "curl_url_set", api.url_set) && bind(lib, "curl_url_get", api.url_get) &&
            bind(lib, "curl_url_cleanup", api.url_cleanup) && bind(lib, "curl_free", api.free);
  // On failure the library stays open: a later dlopen gives the same handle.
  if (!ok) return std::unexpected(Error(std::string(kLibraryName) + " lacks a function it needs"));
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return std::unexpected(Error(api.easy_strerror(rc)));
  }
  return &api;  // stays loaded for the life of the process
}

}  // namespace

std::expected<const CurlLib*, Error> loadCurlLib() {
  if (const CurlLib* lib = loaded.load(std::memory_order_acquire)) return lib;
  std::lock_guard lock(loading);
  if (const CurlLib* lib = loaded.load(std::memory_order_relaxed)) return lib;
  auto lib = load();
  if (lib) loaded.store(*lib, std::memory_order_release);
  return lib;
}

const CurlLib* curlLib() { return loaded.load(std::memory_order_acquire); }

}  // namespace tovana::helper
