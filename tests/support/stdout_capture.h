// Capture of what code writes to the standard output stream, for tests of
// commands that print their reports there.
#pragma once

#include <string>

namespace quorvane::test {

// Redirects file descriptor 1 to a temporary file while alive; `text()`
// returns what was written so far (stdio buffers are flushed first).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string text();

 private:
  int saved_fd_ = -1;
  std::string file_;
};

}  // namespace quorvane::test
