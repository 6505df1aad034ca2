#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "control/websocket.h"

namespace tovana::ws {

// The messages a connection has read but the reader has not taken yet: a
// ring of reused strings (each keeping at most kKeepCapacity between uses) between one producer (the I/O thread) and one
// consumer (the reading thread), bounded by count and by bytes so memory
// stays flat. While messages stream neither side takes a lock or makes a
// system call; the consumer sleeps only when the ring is empty and is woken
// for a batch, and the producer stops reading ahead when the ring is full
// until the consumer asks for more.
class ReadAhead {
 public:
  static constexpr size_t kSlots = 1024;          // a power of two
  static constexpr size_t kBytes = 1024 * 1024;   // more is read only when below
  static constexpr size_t kKeepCapacity = 1024;   // per slot, between messages
  static constexpr size_t kWakeBatch = 32;

  // Producer: the string to fill next; valid only while !full().
  std::string& slot();
  // Producer: publishes the filled slot. A sleeping consumer is woken only
  // once a batch has gathered, or by publish().
  void push();
  // Producer: nothing more comes before the network answers; wakes a
  // sleeping consumer for what there is.
  void publish();
  // Producer: true when no more may be read ahead now.
  bool full() const;
  // Producer: call when full(). Returns true when the producer must stop
  // until the consumer's pop() reports resume; false when room appeared
  // meanwhile and it may go on at once.
  bool stall();
  // Producer: no more messages will come; failure is what read() reports
  // once the ring is empty.
  void end(ReadFailure failure);

  // Consumer: waits for the next message and copies it into message. Sets
  // resume when the stalled producer must be restarted.
  std::expected<void, ReadFailure> pop(std::string& message, bool& resume);
  // Consumer: true when pop() would not wait.
  bool pending() const;

 private:
  bool hasRoom(size_t tail) const;
  void wake();

  std::array<std::string, kSlots> slots_;
  // Counters only grow; each has one writer.
  alignas(64) std::atomic<size_t> head_{0};        // consumer: next to take
  std::atomic<size_t> takenBytes_{0};              // consumer
  alignas(64) std::atomic<size_t> tail_{0};        // producer: next to fill
  std::atomic<size_t> pushedBytes_{0};             // producer
  alignas(64) std::atomic<bool> stalled_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> waiting_{false};
  std::optional<ReadFailure> failure_;             // set before ended_
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace tovana::ws
