#include "helper/curl_lib.h"

#include <dlfcn.h>

namespace tovana::helper {

namespace {

#ifdef __APPLE__
constexpr const char* kLibraryName = "libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

const CurlLib* load() {
  void* lib = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static CurlLib api;
  bool ok = bind(lib, "curl_global_init", api.global_init) && bind(lib, "curl_easy_init", api.easy_init) &&
            bind(lib, "curl_easy_setopt", api.easy_setopt) &&
            bind(lib, "curl_easy_perform", api.easy_perform) &&
            bind(lib, "curl_easy_getinfo", api.easy_getinfo) &&
            bind(lib, "curl_easy_strerror", api.easy_strerror) &&
            bind(lib, "curl_easy_cleanup", api.easy_cleanup) && bind(lib, "curl_url", api.url) &&
            bind(lib, "curl_url_set", api.url_set) && bind(lib, "curl_url_get", api.url_get) &&
            bind(lib, "curl_url_cleanup", api.url_cleanup) && bind(lib, "curl_free", api.free);
  if (!ok || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;  // stays loaded for the life of the process
}

}  // namespace

const CurlLib* curlLib() {
  static const CurlLib* const api = load();
  return api;
}

}  // namespace tovana::helper
