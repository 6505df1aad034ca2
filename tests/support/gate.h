#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovana::test {

// Waits until pred holds, looking every 5 ms; false after 30 s.
template <class Pred>
bool eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); !pred();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Holds the threads that wait on it (a server's answers, say) until the test
// opens it; a wait gives up after its bound.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

  // False when the bound passed with the gate still shut.
  bool wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace tovana::test
