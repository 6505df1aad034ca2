#include "control/read_ahead.h"

#include <thread>

namespace tovana::ws {

namespace {

constexpr size_t kMask = ReadAhead::kSlots - 1;
static_assert((ReadAhead::kSlots & kMask) == 0);

// How an empty ring is waited for: a short spin bridges the gap between two
// messages of a burst, the CPU is offered to the producer a few times (it may
// share the core), and then the consumer sleeps until a batch is ready.
constexpr int kSpins = 64;
constexpr int kYields = 4;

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
  if (s.capacity() > kKeepCapacity) std::string().swap(s);  // give a large message back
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
  if (waiting_.load() && tail + 1 - head_.load(std::memory_order_relaxed) >= kWakeBatch) {
    publish();
  }
}

void ReadAhead::publish() {
  // One wake-up per sleep: later calls find the flag cleared.
  if (waiting_.load() && waiting_.exchange(false)) wake();
}

bool ReadAhead::stall() {
  publish();
  stalled_.store(true);
  // The consumer may have made room before it could see the flag.
  if (hasRoom(tail_.load(std::memory_order_relaxed)) && stalled_.exchange(false)) return false;
  return true;
}

void ReadAhead::end(ReadFailure failure) {
  failure_ = std::move(failure);
  ended_.store(true);
  publish();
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
    ++spins;
    if (spins < kSpins) {
      relax();
      continue;
    }
    if (spins < kSpins + kYields) {
      std::this_thread::yield();
      continue;
    }
    std::unique_lock lock(mu_);
    for (;;) {
      // Set again before every look: a wake-up meant for an earlier sleep
      // may have cleared it.
      waiting_.store(true);
      if (tail_.load() != head || ended_.load()) break;
      cv_.wait(lock);
    }
    waiting_.store(false, std::memory_order_relaxed);
    spins = 0;
  }

  const std::string& s = slots_[head & kMask];
  const size_t size = s.size();
  message.assign(s);
  takenBytes_.store(takenBytes_.load(std::memory_order_relaxed) + size,
                    std::memory_order_relaxed);
  head_.store(head + 1);
  // Restart a stalled producer once a quarter of the room is free again:
  // what is left keeps this side busy while the producer wakes up.
  if (stalled_.load()) {
    const size_t count = tail_.load() - (head + 1);
    const size_t bytes = pushedBytes_.load(std::memory_order_relaxed) -
                         takenBytes_.load(std::memory_order_relaxed);
    if (count <= kSlots / 4 * 3 && bytes <= kBytes / 4 * 3) resume = stalled_.exchange(false);
  }
  return {};
}

}  // namespace tovana::ws
