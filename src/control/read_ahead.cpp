#include "control/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tovana::ws {

namespace {

// A message in the ring: its size (8 bytes), then either its bytes, padded
// to a multiple of 8, or, when larger than kMaxInline, the address of the
// string that holds it. Records start at multiples of 8, so a size or an
// address never wraps around the end of the ring; message bytes may.
constexpr uint64_t kMask = ReadAhead::kRingBytes - 1;
static_assert((ReadAhead::kRingBytes & kMask) == 0);
constexpr uint64_t kWord = 8;
constexpr uint64_t kMaxRecord = kWord + ReadAhead::kMaxInline;
static_assert(ReadAhead::kMaxInline % kWord == 0 && kMaxRecord * 4 <= ReadAhead::kRingBytes);
static_assert(sizeof(std::string*) <= kWord);

constexpr uint64_t recordSize(uint64_t size) {
  return size > ReadAhead::kMaxInline ? 2 * kWord : kWord + (size + kWord - 1) / kWord * kWord;
}

// How far ahead of the producer its lines are fetched for writing.
constexpr uint64_t kPrefetchAhead = 1024;

// The reader's string gives back what a large message left in it.
constexpr size_t kKeepCapacity = 64 * 1024;

// How an empty ring is waited for: a short spin bridges the gap between two
// batches of a burst, the CPU is offered to the producer a few times (it may
// share the core), and then the consumer sleeps until a batch is ready.
constexpr int kSpins = 64;
constexpr int kYields = 4;

inline void prefetchForWrite(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));  // a no-op where unsupported
#else
  __builtin_prefetch(p, 1);
#endif
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

ReadAhead::ReadAhead() : ring_(std::make_unique<char[]>(kRingBytes)) {}

ReadAhead::~ReadAhead() {
  // Free the large messages nobody took.
  for (uint64_t at = consumer_.head; at != producer_.tail;) {
    uint64_t size;
    std::memcpy(&size, ring_.get() + (at & kMask), kWord);
    if (size > kMaxInline) {
      std::string* s;
      std::memcpy(&s, ring_.get() + ((at + kWord) & kMask), sizeof s);
      delete s;
    }
    at += recordSize(size);
  }
}

// Producer side.

bool ReadAhead::roomy() const {
  return kRingBytes - (producer_.tail - producer_.head) >= kMaxRecord &&
         producer_.bytes - producer_.takenBytes < kBytes;
}

bool ReadAhead::hasRoom() {
  if (roomy()) return true;
  // Acquire: the consumer is done with the ring bytes it has given back.
  producer_.head = head_.load(std::memory_order_acquire);
  producer_.takenBytes = takenBytes_.load(std::memory_order_relaxed);
  return roomy();
}

bool ReadAhead::full() { return !hasRoom(); }

void ReadAhead::push(std::string_view message) {
  char* ring = ring_.get();
  const uint64_t at = producer_.tail;
  const uint64_t size = message.size();
  std::memcpy(ring + (at & kMask), &size, kWord);
  if (size > kMaxInline) {
    auto* s = new std::string(message);
    std::memcpy(ring + ((at + kWord) & kMask), &s, sizeof s);
  } else {
    const uint64_t from = (at + kWord) & kMask;
    const size_t first = std::min<uint64_t>(size, kRingBytes - from);
    std::memcpy(ring + from, message.data(), first);
    std::memcpy(ring, message.data() + first, size - first);
  }
  const uint64_t next = at + recordSize(size);
  // Ask now for the lines the next messages go into: the consumer has read
  // them on the ring's last round, and taking them back takes long enough
  // to stall the next atomic operation if it waited for this store.
  const uint64_t end = next + kPrefetchAhead;
  for (uint64_t line = (at + kPrefetchAhead) & ~uint64_t{63}; line < end; line += 64) {
    prefetchForWrite(ring + (line & kMask));
  }
  producer_.tail = next;
  producer_.bytes += size;
  if (++producer_.pushes >= kPublishBatch) publish();
}

void ReadAhead::show() {
  if (producer_.shown == producer_.tail) return;
  pushedBytes_.store(producer_.bytes, std::memory_order_relaxed);
  tail_.store(producer_.tail, std::memory_order_release);
  producer_.shown = producer_.tail;
  producer_.pushes = 0;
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
  const uint64_t head = consumer_.head;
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

  const char* ring = ring_.get();
  uint64_t size;
  std::memcpy(&size, ring + (head & kMask), kWord);
  if (size > kMaxInline) {
    std::string* s;
    std::memcpy(&s, ring + ((head + kWord) & kMask), sizeof s);
    message = std::move(*s);
    delete s;
  } else {
    if (message.capacity() > kKeepCapacity) std::string().swap(message);
    const uint64_t from = (head + kWord) & kMask;
    const size_t first = std::min<uint64_t>(size, kRingBytes - from);
    message.assign(ring + from, first);
    message.append(ring, size - first);
  }
  const uint64_t next = head + recordSize(size);
  consumer_.head = next;
  consumer_.bytes += size;
  takenBytes_.store(consumer_.bytes, std::memory_order_relaxed);
  // Sequentially consistent, like the producer's stall(): either it sees
  // this room, or the load below sees it stalled.
  head_.store(next);
  // Restart a stalled producer once a quarter of the room is free again:
  // what is left keeps this side busy while the producer wakes up.
  if (stalled_.load()) {
    const uint64_t used = tail_.load() - next;
    const uint64_t bytes = pushedBytes_.load(std::memory_order_relaxed) - consumer_.bytes;
    if (used <= kRingBytes / 4 * 3 && bytes <= kBytes / 4 * 3) resume = stalled_.exchange(false);
  }
  return {};
}

}  // namespace tovana::ws
