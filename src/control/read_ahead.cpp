#include "control/read_ahead.h"

#include <thread>

namespace tovana::ws {

namespace {

constexpr size_t kMask = ReadAhead::kSlots - 1;
static_assert((ReadAhead::kSlots & kMask) == 0);

// How an empty ring is waited for: a short spin bridges the gap between two
// batches of a burst, the CPU is offered to the producer a few times (it may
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

// Producer side.

std::string& ReadAhead::slot() {
  std::string& s = slots_[producer_.tail & kMask];
  if (s.capacity() > kKeepCapacity) std::string().swap(s);  // give a large message back
  s.clear();
  return s;
}

bool ReadAhead::roomy() const {
  return producer_.tail - producer_.head < kSlots &&
         producer_.bytes - producer_.takenBytes < kBytes;
}

bool ReadAhead::hasRoom() {
  if (roomy()) return true;
  // Acquire: the consumer is done with the slots it has given back.
  producer_.head = head_.load(std::memory_order_acquire);
  producer_.takenBytes = takenBytes_.load(std::memory_order_relaxed);
  return roomy();
}

bool ReadAhead::full() { return !hasRoom(); }

void ReadAhead::push() {
  producer_.bytes += slots_[producer_.tail & kMask].size();
  ++producer_.tail;
  if (producer_.tail - producer_.shown >= kPublishBatch) publish();
}

void ReadAhead::show() {
  if (producer_.shown == producer_.tail) return;
  pushedBytes_.store(producer_.bytes, std::memory_order_relaxed);
  tail_.store(producer_.tail, std::memory_order_release);
  producer_.shown = producer_.tail;
}

void ReadAhead::wakeIfWaiting() {
  // Pairs with the consumer's store of waiting_ before its last look at
  // tail_: either it sees what was shown, or this sees it waiting.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // One wake-up per sleep: later calls find the flag cleared.
  if (waiting_.load(std::memory_order_relaxed) && waiting_.exchange(false)) {
    std::lock_guard lock(mu_);
    cv_.notify_one();
  }
}

void ReadAhead::publish() {
  show();
  wakeIfWaiting();
}

bool ReadAhead::stall() {
  publish();
  stalled_.store(true);
  // The consumer may have made room before it could see the flag.
  producer_.head = head_.load();
  producer_.takenBytes = takenBytes_.load();
  if (roomy() && stalled_.exchange(false)) return false;
  return true;
}

void ReadAhead::end(ReadFailure failure) {
  failure_ = std::move(failure);
  show();  // before ended_: the consumer reports the end only once it has taken everything
  ended_.store(true);
  wakeIfWaiting();
}

// Consumer side.

bool ReadAhead::refreshTail() {
  consumer_.tail = tail_.load(std::memory_order_acquire);
  return consumer_.tail != consumer_.head;
}

bool ReadAhead::pending() {
  return consumer_.tail != consumer_.head || refreshTail() ||
         ended_.load(std::memory_order_acquire);
}

std::expected<void, ReadFailure> ReadAhead::pop(std::string& message, bool& resume) {
  resume = false;
  const size_t head = consumer_.head;
  if (consumer_.tail == head && !refreshTail()) {
    for (int spins = 0;;) {
      if (ended_.load(std::memory_order_acquire)) {
        if (refreshTail()) break;
        return std::unexpected(*failure_);
      }
      ++spins;
      if (spins < kSpins) {
        relax();
      } else if (spins < kSpins + kYields) {
        std::this_thread::yield();
      } else {
        std::unique_lock lock(mu_);
        for (;;) {
          // Set again before every look: a wake-up meant for an earlier
          // sleep may have cleared it.
          waiting_.store(true);
          if (tail_.load() != head || ended_.load()) break;
          cv_.wait(lock);
        }
        waiting_.store(false, std::memory_order_relaxed);
        spins = 0;
      }
      if (refreshTail()) break;
    }
  }

  const std::string& s = slots_[head & kMask];
  message.assign(s);
  consumer_.bytes += s.size();
  consumer_.head = head + 1;
  takenBytes_.store(consumer_.bytes, std::memory_order_relaxed);
  // Sequentially consistent, like the producer's stall(): either it sees
  // this room, or the load below sees it stalled.
  head_.store(head + 1);
  // Restart a stalled producer once a quarter of the room is free again:
  // what is left keeps this side busy while the producer wakes up.
  if (stalled_.load()) {
    const size_t count = tail_.load() - (head + 1);
    const size_t bytes = pushedBytes_.load(std::memory_order_relaxed) - consumer_.bytes;
    if (count <= kSlots / 4 * 3 && bytes <= kBytes / 4 * 3) resume = stalled_.exchange(false);
  }
  return {};
}

}  // namespace tovana::ws
