// A FILE* that writes into memory, for code that prints to a stream given
// to it (the commands' stdout and stderr in unit tests).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvane::test {

class MemStream {
 public:
  MemStream() : file_(open_memstream(&buf_, &size_)) {}
  ~MemStream() {
    if (file_) std::fclose(file_);
    std::free(buf_);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;

  std::FILE* get() { return file_; }
  operator std::FILE*() { return file_; }  // NOLINT: passed where the code wants its stream
  // Everything written so far.
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace quorvane::test
