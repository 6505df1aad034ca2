#pragma once

// libcurl, loaded when the first download starts. Remote control never
// downloads, and libcurl with the libraries it needs would take megabytes of
// memory in every run.

#include <curl/curl.h>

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

// libcurl, loaded and globally initialised once; nullptr when it cannot be.
const CurlLib* curlLib();

}  // namespace tovana::helper
