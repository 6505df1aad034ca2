#pragma once

// For the macOS compile check only: the one HIToolbox call this program
// makes, declared after Apple's documentation. Not a copy of Apple's header;
// the real one comes with the SDK on a Mac.

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// True while some process has secure keyboard entry on.
Boolean IsSecureEventInputEnabled(void);

#ifdef __cplusplus
}
#endif
