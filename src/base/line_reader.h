#pragma once

#include <string>

namespace tovana {

// The one buffered reader on standard input. The menu, the code prompts and
// quick share share it, so a line typed ahead and already buffered is kept.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads everything up to and including the next line feed into line.
  // Returns false at end of input or on a read error; line then holds the
  // text read before it, which may be empty.
  bool readLine(std::string& line);

 private:
  int fd_;
  char buf_[kBufferSize];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace tovana
