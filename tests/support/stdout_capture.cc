/*
 * Swaps descriptor 1 for a fresh temporary file and restores it on destruction; text() reads the
 * whole file back.
 */
#include "tests/support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::test {

StdoutCapture::StdoutCapture() {
  char tmpl[] = "/tmp/quorvane-stdout-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = tmpl;
  // Flushing first sends output that was buffered earlier to the real stdout rather than into the
  // capture.
  std::fflush(stdout);
  saved_fd_ = dup(1);
  dup2(fd, 1);
  // Descriptor 1 now holds the file open, so closing the mkstemp descriptor loses nothing.
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_fd_, 1);
  close(saved_fd_);
  // The file is removed only after descriptor 1 points back at the saved stdout.
  std::remove(file_.c_str());
}

std::string StdoutCapture::text() {
  std::fflush(stdout);
  std::ifstream in(file_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quorvane::test
