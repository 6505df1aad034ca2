#include "log.h"

#include <unistd.h>

#include <cerrno>

namespace tovana::local {

std::string repeatLine(std::size_t more) {
  return "  (the line above " + std::to_string(more) + (more == 1 ? " more time" : " more times") +
         " within a second)";
}

std::vector<std::string> Repeats::add(std::string_view text, Clock::time_point now) {
  if (open_ && text == last_ && now - since_ < kWindow) {
    ++more_;
    return {};
  }
  std::vector<std::string> out;
  if (more_ > 0) out.push_back(repeatLine(more_));
  out.emplace_back(text);
  last_ = std::string(text);
  since_ = now;
  more_ = 0;
  open_ = true;
  return out;
}

std::optional<std::string> Repeats::due(Clock::time_point now) {
  if (more_ == 0 || now - since_ < kWindow) return std::nullopt;
  std::string out = repeatLine(more_);
  more_ = 0;
  // The next line is printed whatever it is.
  open_ = false;
  return out;
}

std::optional<Repeats::Clock::time_point> Repeats::dueAt() const {
  if (more_ == 0) return std::nullopt;
  return since_ + kWindow;
}

struct Log::Shared {
  int fd;
  std::size_t maxBytes;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  Repeats repeats;
  std::deque<std::string> queue;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;
  std::size_t added = 0;  // lines given: a repeat changes when a count is owed
  bool writing = false;
  bool stop = false;

  // Under the lock.
  void push(std::string text) {
    if (queuedBytes + text.size() + 1 > maxBytes) {
      ++dropped;
      return;
    }
    queuedBytes += text.size() + 1;
    queue.push_back(std::move(text));
  }

  void writeAll(const std::string& text) const {
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      const auto owed = repeats.dueAt();
      const std::size_t seen = added;
      const auto ready = [&] { return stop || !queue.empty() || dropped > 0 || added != seen; };
      if (owed) {
        wake.wait_until(lock, *owed, ready);
      } else {
        wake.wait(lock, ready);
      }
      // At the end the count owed goes out at once.
      const auto now = stop ? Repeats::Clock::time_point::max() : Repeats::Clock::now();
      if (auto count = repeats.due(now)) push(std::move(*count));
      if (queue.empty() && dropped == 0) {
        if (stop) return;
        continue;
      }
      std::string batch;
      for (const auto& text : queue) batch.append(text).push_back('\n');
      queue.clear();
      queuedBytes = 0;
      if (dropped > 0) {
        batch += "(" + std::to_string(dropped) +
                 (dropped == 1 ? " line" : " lines") +
                 " dropped: the terminal took no more for a while)\n";
        dropped = 0;
      }
      writing = true;
      lock.unlock();
      writeAll(batch);
      lock.lock();
      writing = false;
      drained.notify_all();
    }
  }
};

Log::Log(int fd, std::size_t maxBytes) : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->maxBytes = maxBytes;
  // The thread keeps the shared part alive: when the terminal holds it past
  // the end, it is left behind with it.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

Log::~Log() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_all();
  shared_->drained.wait_for(lock, std::chrono::seconds(1), [&] {
    return shared_->queue.empty() && shared_->dropped == 0 && !shared_->writing &&
           !shared_->repeats.dueAt();
  });
}

void Log::line(std::string_view text) {
  const auto now = Repeats::Clock::now();
  const std::lock_guard lock(shared_->mutex);
  for (auto& out : shared_->repeats.add(text, now)) shared_->push(std::move(out));
  ++shared_->added;
  shared_->wake.notify_one();
}

}  // namespace tovana::local
