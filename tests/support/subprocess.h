// Runs a program for end-to-end tests with its stdin, stdout and stderr on
// pipes. Output is collected by background threads, so a chatty child never
// blocks; lines of stdout can be awaited one by one. The child is killed and
// reaped when the object goes away, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

class Subprocess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program name
    // Changes to the test's own environment: a value sets, nullopt unsets.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // stdin is a terminal (a pseudo-terminal without echo) instead of a
    // pipe; closing it sends end-of-file first.
    bool terminal_stdin = false;
  };

  Subprocess(const std::string& program, Options options);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Writes to the child's stdin (nothing once it is closed).
  void write(std::string_view data);
  void write_line(std::string_view line) { write(std::string(line) + "\n"); }
  void close_stdin();

  // The next line of stdout without its line feed; "(eof)" when stdout
  // ended, "(timeout)" when no line came in time.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Closes stdin and waits for the exit: the exit status, 128 + signal for a
  // killed child, or -1 after a timeout (the child is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Everything the child wrote that was not read as a line yet (stdout) and
  // its whole stderr; complete once wait() has returned.
  std::string rest_of_stdout();
  std::string stderr_text();

 private:
  struct Stream {
    std::string data;
    bool ended = false;
  };
  void drain(int fd, Stream* stream);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool terminal_ = false;
  int terminal_fd_ = -1;  // the terminal's master side after close_stdin()
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  Stream out_, err_;
  std::thread out_thread_, err_thread_;
};

}  // namespace quorvane::test
