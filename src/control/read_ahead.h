#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/websocket.h"

namespace tovana::ws {

// The messages a connection has read but the reader has not taken yet,
// between one producer (the I/O thread) and one consumer (the reading
// thread). Small messages are copied into a byte ring one after another, so
// a stream of them moves between the threads' caches in whole lines; a
// large one is kept in a string of its own and only its address goes into
// the ring. Bounded by the ring and by the bytes held, so memory stays flat.
//
// While messages stream neither side takes a lock or makes a system call,
// and the two sides rarely touch the same cache line: the producer makes
// what it pushed visible a batch at a time (and whenever it is about to wait
// for the network), each side keeps its own copy of the other's position
// and reads the shared one only when its copy says empty or full. The
// consumer sleeps only when the ring is empty and is woken for a batch; the
// producer stops reading ahead when the ring is full until the consumer
// asks for more.
class ReadAhead {
 public:
  static constexpr size_t kRingBytes = 64 * 1024;  // a power of two
  static constexpr size_t kMaxInline = 2 * 1024;   // larger messages are kept apart
  static constexpr size_t kBytes = 1024 * 1024;    // more is read only when below
  static constexpr size_t kPublishBatch = 16;      // pushes made visible at once

  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Producer: adds a message; only while !full(). It becomes visible to the
  // consumer with the batch it belongs to, or at the next publish().
  void push(std::string_view message);
  // Producer: nothing more comes before the network answers; makes every
  // push visible and wakes a sleeping consumer.
  void publish();
  // Producer: true when no more may be read ahead now.
  bool full();
  // Producer: call when full(). Returns true when the producer must stop
  // until the consumer's pop() reports resume; false when room appeared
  // meanwhile and it may go on at once.
  bool stall();
  // Producer: no more messages will come; failure is what read() reports
  // once the ring is empty.
  void end(ReadFailure failure);

  // Consumer: waits for the next message and puts it into message. Sets
  // resume when the stalled producer must be restarted.
  std::expected<void, ReadFailure> pop(std::string& message, bool& resume);
  // Consumer: true when pop() would not wait.
  bool pending();

 private:
  bool roomy() const;
  bool hasRoom();
  void show();
  void wakeIfWaiting();
  bool refreshTail();

  std::unique_ptr<char[]> ring_;

  // Shared positions: tail_ and head_ count ring bytes, the others message
  // bytes. They only grow and each has one writer.
  alignas(64) std::atomic<uint64_t> tail_{0};       // producer: visible so far
  std::atomic<uint64_t> pushedBytes_{0};            // producer: bytes up to tail_
  alignas(64) std::atomic<uint64_t> head_{0};       // consumer: taken so far
  std::atomic<uint64_t> takenBytes_{0};             // consumer
  alignas(64) std::atomic<bool> stalled_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> waiting_{false};
  std::optional<ReadFailure> failure_;              // set before ended_
  std::mutex mu_;
  std::condition_variable cv_;

  // The producer's own view.
  struct alignas(64) {
    uint64_t tail = 0;        // where the next message goes
    uint64_t shown = 0;       // tail_ as last stored
    uint64_t pushes = 0;      // messages pushed since tail_ was last stored
    uint64_t bytes = 0;       // message bytes pushed, up to tail
    uint64_t head = 0;        // the consumer's position when last read
    uint64_t takenBytes = 0;
  } producer_;

  // The consumer's own view.
  struct alignas(64) {
    uint64_t head = 0;        // the next message
    uint64_t bytes = 0;       // message bytes taken, up to head
    uint64_t tail = 0;        // the producer's visible position when last read
  } consumer_;
};

}  // namespace tovana::ws
