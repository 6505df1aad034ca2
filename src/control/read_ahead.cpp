#include "control/read_ahead.h"

#include <thread>

namespace tovana::ws {

namespace {

constexpr size_t kMask = ReadAhead::kSlots - 1;
static_assert((ReadAhead::kSlots & kMask) == 0);

// How often an empty ring is looked at again before the consumer sleeps:
// long enough to bridge the gap between two messages of a burst.
constexpr int kSpins = 2000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::string& ReadAhead::slot() {
  std::string& s = slots_[tail_.load(std::memory_order_relaxed) & kMask];
  if (s.capacity() > kKeepCapacity) std::string().swap(s);  // give back a large message
  s.clear();
  return s;
}

bool ReadAhead::hasRoom(size_t tail) const {
  return tail - head_.load() < kSlots &&
         pushedBytes_.load(std::memory_order_relaxed) - takenBytes_.load() < kBytes;
}

bool ReadAhead::full() const { return !hasRoom(tail_.load(std::memory_order_relaxed)); }

void ReadAhead::push() {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  pushedBytes_.store(pushedBytes_.load(std::memory_order_relaxed) + slots_[tail & kMask].size(),
                     std::memory_order_relaxed);
  tail_.store(tail + 1);
  if (waiting_.load()) wake();
}

bool ReadAhead::stall() {
  stalled_.store(true);
  // The consumer may have made room before it could see the flag.
  if (hasRoom(tail_.load(std::memory_order_relaxed)) && stalled_.exchange(false)) return false;
  return true;
}

void ReadAhead::end(ReadFailure failure) {
  failure_ = std::move(failure);
  ended_.store(true);
  if (waiting_.load()) wake();
}

void ReadAhead::wake() {
  std::lock_guard lock(mu_);
  cv_.notify_one();
}

bool ReadAhead::pending() const {
  return tail_.load() != head_.load(std::memory_order_relaxed) || ended_.load();
}

std::expected<void, ReadFailure> ReadAhead::pop(std::string& message, bool& resume) {
  resume = false;
  const size_t head = head_.load(std::memory_order_relaxed);
  for (int spins = 0; tail_.load(std::memory_order_acquire) == head;) {
    if (ended_.load(std::memory_order_acquire)) {
      if (tail_.load(std::memory_order_acquire) != head) break;
      return std::unexpected(*failure_);
    }
    if (++spins < kSpins) {
      relax();
      continue;
    }
    std::unique_lock lock(mu_);
    waiting_.store(true);
    cv_.wait(lock, [&] { return tail_.load() != head || ended_.load(); });
    waiting_.store(false, std::memory_order_relaxed);
    spins = 0;
  }

  std::string& s = slots_[head & kMask];
  const size_t size = s.size();
  message.swap(s);
  takenBytes_.store(takenBytes_.load(std::memory_order_relaxed) + size,
                    std::memory_order_relaxed);
  head_.store(head + 1);
  // Restart a stalled producer only once half the room is free again.
  if (stalled_.load()) {
    const size_t count = tail_.load() - (head + 1);
    const size_t bytes = pushedBytes_.load(std::memory_order_relaxed) -
                         takenBytes_.load(std::memory_order_relaxed);
    if (count <= kSlots / 2 && bytes <= kBytes / 2) resume = stalled_.exchange(false);
  }
  return {};
}

}  // namespace tovana::ws
