#include "base/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/pipe.h"

namespace tovana {

std::string findInPath(const std::string& name, const std::string& path) {
  if (name.empty()) return "";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string_view dir = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);  // an empty entry is "."
    candidate += "/";
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

Status spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    const char* envPath = std::getenv("PATH");
    path = findInPath(program, envPath ? envPath : "");
    if (path.empty()) return fail("exec: \"" + program + "\": executable file not found in $PATH");
  }

  // Everything the children need is prepared before fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];  // the grandchild writes errno here when exec fails
  if (closeOnExecPipe(report) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  // Fork twice so the program is adopted by init and never becomes our zombie.
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("fork: ") + std::strerror(err));
  }
  if (child == 0) {
    ::close(report[0]);
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::execv(path.c_str(), argv.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return fail("fork/exec " + path + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace tovana
