#pragma once

// libcurl, loaded when the first download starts. Remote control never
// downloads, and libcurl with the libraries it needs would take megabytes of
// memory in every run.

#include <expected>

#include <curl/curl.h>

#include "base/error.h"

namespace tovana::helper {

// The libcurl functions the downloads use.
struct CurlLib {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* handle);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned flags);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** text, unsigned flags);
  void (*url_cleanup)(CURLU* url);
  void (*free)(void* p);
};

// Loads and globally initialises libcurl unless that was done already, and
// returns it; the loader's failure when it cannot be. A failure is not kept:
// the next call tries again (it may have been for want of a descriptor).
std::expected<const CurlLib*, Error> loadCurlLib();

// libcurl once loadCurlLib has succeeded; nullptr before.
const CurlLib* curlLib();

}  // namespace tovana::helper
