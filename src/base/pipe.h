#pragma once

namespace tovana {

// Opens a pipe whose two ends are closed on exec; fds[0] is the read end.
// Returns 0, or -1 with errno set (both ends closed again). Where the system
// cannot do it in one call (macOS), another thread's fork may catch the ends
// in between: the process runner starts its programs so that they inherit
// only what they are given (POSIX_SPAWN_CLOEXEC_DEFAULT there).
int closeOnExecPipe(int fds[2]);

// Marks fd close-on-exec (what SOCK_CLOEXEC and accept4 do in one call on
// Linux) and returns it; -1 stays -1.
int closeOnExec(int fd);

}  // namespace tovana
