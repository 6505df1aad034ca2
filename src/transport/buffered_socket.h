#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "transport/link.h"

namespace tovana::ws {

// A socket that reads ahead up to 64 KiB at a time, so that Beast's small
// reads (at most 1.5 KiB) cost no system call while messages stream.
//
// Once the connection is open it hands Beast the bytes of one frame at a
// time and never more, so that Beast holds no byte of the next frame and,
// between messages, knows nothing of it: a message that is here whole in
// one plain frame is taken by the reader straight from this buffer, without
// Beast; everything else (control frames, fragments, frames that fail the
// connection, a frame not here whole) Beast reads. Until then it hands over
// nothing past the end of the upgrade answer's header.
class BufferedSocket {
 public:
  using executor_type = Link::executor_type;
  using next_layer_type = Link;

  explicit BufferedSocket(Link socket)
      : socket_(std::move(socket)), buffer_(std::make_unique<char[]>(kSize)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  Link& next_layer() noexcept { return socket_; }

  // The upgrade answer has been read: frames follow.
  void startFrames() { mode_ = Mode::frames; }

  // Between messages: what is buffered becomes a message for
  // wholeMessage() only with more bytes from the network. True when nothing
  // is buffered, or only the start of a frame that it would take and that
  // fits the buffer; everything else is Beast's to read. Beast fails a text
  // frame at its first byte that cannot be UTF-8, before the rest arrives
  // (or when it never does): such a start is Beast's too.
  bool wantsMore() const {
    if (mode_ != Mode::frames) return false;
    if (begin_ == end_) return true;
    if (frameLeft_ != 0 || inMessage_) return false;
    const auto head = frameHead();
    if (!head) return true;  // the head itself is not here whole
    if (head->size <= end_ - begin_ || head->size > kSize || !head->fin ||
        (head->op != 1 && head->op != 2) || !head->plain) {
      return false;
    }
    return head->op == 2 ||
           utf8::validStart(std::string_view(buffer_.get() + begin_ + head->headerSize,
                                             end_ - begin_ - head->headerSize));
  }

  // For a reader that has nothing else to wait for: blocks until bytes
  // arrive and buffers them after what is kept (moved to the front),
  // without the asynchronous machinery. Sets ec as a read of the socket
  // would.
  void waitAndFill(beast::error_code& ec) {
    checked_.reset();
    if (begin_ != 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const int fd = socket_.tcp().native_handle();
    for (;;) {
      const ssize_t n = ::recv(fd, buffer_.get() + end_, kSize - end_, MSG_DONTWAIT);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return;
      }
      if (n == 0) {
        ec = net::error::eof;
        return;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      } else if (errno == EINTR) {
        continue;
      }
      ec = beast::error_code(errno, boost::system::system_category());
      return;
    }
  }

  // The payload of the next frame, between messages, when that frame is
  // here whole and is a final text or binary frame that Beast would take
  // without failing the connection (a text frame's UTF-8 is checked once,
  // however often this is asked).
  std::optional<std::string_view> wholeMessage() {
    if (checked_) return checked_->payload;
    if (mode_ != Mode::frames || frameLeft_ != 0 || inMessage_) return std::nullopt;
    const std::size_t have = end_ - begin_;
    if (have < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
    // Final, no reserved bit, text or binary; unmasked.
    if ((p[0] != 0x81 && p[0] != 0x82) || (p[1] & 0x80) != 0) return std::nullopt;
    std::size_t headerSize = 2, size = p[1];
    if (size == 126) {
      if (have < 4) return std::nullopt;
      headerSize = 4;
      size = (std::size_t{p[2]} << 8) | p[3];
      if (size < 126) return std::nullopt;  // not the shortest form
    } else if (size == 127) {
      static_assert(kSize < 10 + 65536);
      return std::nullopt;  // 64 KiB or more: never whole in the buffer
    }
    if (have - headerSize < size) return std::nullopt;
    const std::string_view payload(buffer_.get() + begin_ + headerSize, size);
    if (p[0] == 0x81 && !utf8::valid(payload)) return std::nullopt;
    checked_ = Checked{payload, headerSize + size};
    return payload;
  }

  // Drops the frame whose payload wholeMessage() gave: the reader has it.
  void skipMessage() {
    begin_ += checked_->frameSize;
    checked_.reset();
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto h, const Buffers& into) {
          if (const std::size_t n = take(into); n != 0 || net::buffer_size(into) == 0) {
            // Completes at once, but never inside the call that started it.
            auto ex = net::get_associated_executor(h, get_executor());
            net::post(ex, beast::bind_front_handler(std::move(h), beast::error_code(), n));
            return;
          }
          fill(std::move(h), into);
        },
        handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }
 private:
  static constexpr std::size_t kSize = 64 * 1024;

  enum class Mode { answer, passThrough, frames };

  struct FrameHead {
    std::size_t headerSize;
    uint64_t size;  // header and payload (saturated)
    uint8_t op;
    bool fin;
    bool plain;     // no reserved bit, no mask, length in its shortest form
  };

  // The head of the frame at begin_, when all of it is buffered.
  std::optional<FrameHead> frameHead() const {
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get() + begin_);
    const std::size_t have = end_ - begin_;
    if (have < 2) return std::nullopt;
    const unsigned len7 = p[1] & 0x7f;
    const bool masked = (p[1] & 0x80) != 0;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t headerSize = 2 + extra + (masked ? 4 : 0);
    if (have < headerSize) return std::nullopt;
    uint64_t len = len7;
    if (extra != 0) {
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | p[2 + i];
    }
    const bool shortest = extra == 0 || (extra == 2 ? len >= 126 : len >= 65536);
    FrameHead head;
    head.headerSize = headerSize;
    head.size = len > UINT64_MAX - headerSize ? UINT64_MAX : headerSize + len;
    head.op = p[0] & 0x0f;
    head.fin = (p[0] & 0x80) != 0;
    head.plain = (p[0] & 0x70) == 0 && !masked && shortest;
    return head;
  }

  // How many of the buffered bytes may be handed over now, at most want.
  std::size_t available(std::size_t want) {
    const std::size_t have = std::min(end_ - begin_, want);
    switch (mode_) {
      case Mode::passThrough:
        return have;
      case Mode::answer: {
        // Up to the blank line that ends the answer's header.
        for (std::size_t i = 0; i < have; ++i) {
          const char c = buffer_[begin_ + i];
          matched_ = c == "\r\n\r\n"[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
          if (matched_ == 4) {
            mode_ = Mode::passThrough;  // a refusal's body may follow
            return i + 1;
          }
        }
        return have;
      }
      case Mode::frames:
        if (frameLeft_ == 0) {
          const auto head = frameHead();
          if (!head) return 0;
          frameLeft_ = head->size;
          if (head->op <= 2) inMessage_ = !head->fin;  // data frames
        }
        return static_cast<std::size_t>(std::min<uint64_t>(have, frameLeft_));
    }
    return 0;
  }

  template <class Buffers>
  std::size_t take(const Buffers& into) {
    if (begin_ == end_) return 0;
    checked_.reset();
    const std::size_t n = net::buffer_copy(
        into, net::buffer(buffer_.get() + begin_, available(net::buffer_size(into))));
    begin_ += n;
    if (mode_ == Mode::frames) frameLeft_ -= n;
    return n;
  }

  // Reads from the network until something can be handed over.
  template <class Handler, class Buffers>
  void fill(Handler h, const Buffers& into) {
    checked_.reset();
    if (begin_ != 0) {  // keep a partial frame head, at the front
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    socket_.async_read_some(
        net::buffer(buffer_.get() + end_, kSize - end_),
        [this, h = std::move(h), into](beast::error_code ec, std::size_t got) mutable {
          end_ += got;
          const std::size_t n = take(into);
          if (n != 0 || ec) {
            h(n ? beast::error_code() : ec, n);
          } else {
            fill(std::move(h), into);  // only part of a frame head so far
          }
        });
  }

  Link socket_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  Mode mode_ = Mode::answer;
  std::size_t matched_ = 0;   // answer: bytes of "\r\n\r\n" seen
  uint64_t frameLeft_ = 0;    // frames: bytes of the current frame not handed over
  bool inMessage_ = false;    // frames: a fragmented message is under way
  // The frame at begin_ as wholeMessage() found it, until bytes move.
  struct Checked {
    std::string_view payload;
    std::size_t frameSize;
  };
  std::optional<Checked> checked_;
};

// Closing: what is still buffered is of no use any more.
template <class Handler>
void async_teardown(beast::role_type role, BufferedSocket& s, Handler&& handler) {
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tovana::ws
