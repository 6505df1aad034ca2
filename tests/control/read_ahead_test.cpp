#include "control/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace tovana::ws {
namespace {

// Aborts the test program when a test hangs instead of failing it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!done_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (!done_) {
            std::fprintf(stderr, "read-ahead hangs: a wake-up or a resume was lost\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string payload(size_t i) {
  // Mostly small, now and then large enough for the byte bound to stop the
  // producer before the ring is full.
  if (i % 997 == 0) return std::to_string(i) + std::string(200 * 1024, 'L');
  // Sizes on both sides of the largest one kept in the ring, wrapping
  // around its end at every offset.
  if (i % 13 == 0) return std::to_string(i) + std::string(i % 2200, static_cast<char>('a' + i % 26));
  return std::to_string(i);
}

// Producer and consumer at uneven speeds: every message arrives once, in
// order, then the end; nothing is lost while either side sleeps or stalls.
TEST(ReadAhead, HandsOverEveryMessageInOrderAtAnySpeed) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr size_t kCount = 300000;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ReadAhead queue;
    std::atomic<bool> resume{false};

    std::thread producer([&] {
      std::mt19937 rng(round);
      for (size_t i = 0; i < kCount; ++i) {
        while (queue.full()) {
          if (!queue.stall()) break;
          while (!resume.exchange(false)) std::this_thread::yield();
        }
        queue.push(payload(i));
        // Bursts and pauses so that the consumer sleeps now and then.
        if (round % 2 == 0 && rng() % 5000 == 0) {
          queue.publish();  // as the I/O thread does before it waits
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      queue.end({"done", 1000});
    });

    std::mt19937 rng(round + 100);
    std::string message;
    size_t next = 0;
    for (;;) {
      bool resumeNow = false;
      auto r = queue.pop(message, resumeNow);
      if (resumeNow) resume = true;
      if (!r) {
        EXPECT_EQ(r.error().text, "done");
        EXPECT_EQ(r.error().closeCode, 1000);
        break;
      }
      if (message != payload(next)) {
        ADD_FAILURE() << "message " << next << " is wrong";
        break;
      }
      ++next;
      if (round % 2 == 1 && rng() % 5000 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    producer.join();
    EXPECT_EQ(next, kCount);
    // The end stays reported.
    bool resumeNow = false;
    EXPECT_FALSE(queue.pop(message, resumeNow));
    EXPECT_TRUE(queue.pending());
  }
}

// One message at a time, each taken before the next is pushed: the consumer
// goes to sleep for every message, so every wake-up must arrive.
TEST(ReadAhead, WakesTheConsumerForEveryMessage) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr size_t kCount = 20000;
  ReadAhead queue;
  std::atomic<size_t> taken{0};
  std::thread producer([&] {
    for (size_t i = 0; i < kCount; ++i) {
      // Long enough for the consumer to give up waiting actively.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      queue.push(std::to_string(i));
      queue.publish();
      while (taken.load() <= i) std::this_thread::yield();
    }
    queue.end({"done", std::nullopt});
  });
  std::string message;
  bool resume = false;
  size_t n = 0;
  while (queue.pop(message, resume)) {
    ASSERT_EQ(message, std::to_string(n));
    taken = ++n;
  }
  producer.join();
  EXPECT_EQ(n, kCount);
}

TEST(ReadAhead, SleepingConsumerIsWokenForABatchOrByPublish) {
  Watchdog watchdog(std::chrono::seconds(60));
  ReadAhead queue;
  std::atomic<bool> got{false};
  std::thread consumer([&] {
    std::string message;
    bool resume = false;
    EXPECT_TRUE(queue.pop(message, resume));
    EXPECT_EQ(message, "first");
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it sleep
  queue.push("first");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);  // one message is no batch yet
  queue.publish();
  consumer.join();
  EXPECT_TRUE(got);

  // A whole batch is shown and wakes the consumer without publish().
  std::atomic<size_t> taken{0};
  std::thread batchConsumer([&] {
    std::string message;
    bool resume = false;
    for (size_t i = 0; i < ReadAhead::kPublishBatch; ++i) {
      EXPECT_TRUE(queue.pop(message, resume));
      EXPECT_EQ(message, std::to_string(i));
      ++taken;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it sleep
  for (size_t i = 0; i + 1 < ReadAhead::kPublishBatch; ++i) {
    queue.push(std::to_string(i));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken, 0u);
  queue.push(std::to_string(ReadAhead::kPublishBatch - 1));
  batchConsumer.join();
  EXPECT_EQ(taken, ReadAhead::kPublishBatch);
}

TEST(ReadAhead, StopsReadingAheadAtItsBounds) {
  ReadAhead queue;
  size_t pushed = 0;
  while (!queue.full()) {
    queue.push("x");
    ++pushed;
  }
  // Room for thousands of small messages, but bounded by the ring.
  EXPECT_GE(pushed, ReadAhead::kRingBytes / 32);
  EXPECT_LE(pushed, ReadAhead::kRingBytes / 8);
  EXPECT_TRUE(queue.stall());

  // Taking messages restarts the producer once about a quarter of the room
  // is free.
  std::string message;
  bool resume = false;
  size_t taken = 0;
  while (!resume) {
    ASSERT_TRUE(queue.pop(message, resume));
    ++taken;
  }
  EXPECT_GE(taken, pushed / 5);
  EXPECT_LE(taken, pushed / 4);

  // By bytes: one large message fills it, but one always fits.
  ReadAhead big;
  big.push(std::string(ReadAhead::kBytes * 2, 'b'));
  EXPECT_TRUE(big.full());
  EXPECT_TRUE(big.stall());
  ASSERT_TRUE(big.pop(message, resume));
  EXPECT_EQ(message, std::string(ReadAhead::kBytes * 2, 'b'));
  EXPECT_TRUE(resume);
  EXPECT_FALSE(big.full());
  EXPECT_FALSE(big.pending());
  // One nobody takes is freed with the ring (the leak checker of the
  // sanitizer build watches this).
  big.push(std::string(ReadAhead::kMaxInline + 1, 'c'));
  big.publish();
}

}  // namespace
}  // namespace tovana::ws
