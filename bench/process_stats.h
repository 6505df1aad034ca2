#pragma once

// What the benchmarks measure of a process, the same way on Linux and macOS.

#include <sys/resource.h>
#include <time.h>

#ifdef __APPLE__
#include <libproc.h>
#include <unistd.h>
#else
#include <fstream>
#include <string>
#endif

namespace bench {

// A peak resident set from getrusage in KiB: macOS counts ru_maxrss in
// bytes, Linux in KiB.
inline long maxRssKiB(const rusage& ru) {
#ifdef __APPLE__
  return static_cast<long>(ru.ru_maxrss / 1024);
#else
  return ru.ru_maxrss;
#endif
}

// This process's peak resident set in KiB.
inline long selfPeakRssKiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return maxRssKiB(ru);
}

// The CPU time the calling thread has used, in seconds.
inline double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The number of threads this process has now, 0 when it cannot be read.
inline long threadCount() {
#ifdef __APPLE__
  proc_taskinfo info{};
  if (::proc_pidinfo(::getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info) != sizeof info) return 0;
  return info.pti_threadnum;
#else
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return 0;
#endif
}

}  // namespace bench
