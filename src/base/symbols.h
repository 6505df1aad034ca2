#pragma once

// Calls of a library loaded at run time (dlopen), bound one by one.

#include <dlfcn.h>

#include <string>

namespace tovana {

// The symbol's address into slot; false when the library lacks it.
template <typename F>
bool bindSymbol(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

// The loader's message about the last failure, else fallback.
inline std::string loaderMessage(const char* fallback) {
  const char* message = ::dlerror();
  return message ? message : fallback;
}

}  // namespace tovana
