/*
 * Starts a child with posix_spawn on three pipes, or with a pseudo-terminal as stdin. Two threads
 * drain stdout and stderr into buffers guarded by mu_ and signal cv_ on each chunk and at end of
 * stream. read_line takes lines from the stdout buffer. wait reaps the child by polling waitpid,
 * then waits briefly for both streams to end. status_ caches the result, so wait can be called
 * again and the destructor knows whether the child still needs killing.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace quorvane::test {

Subprocess::Subprocess(const std::string& program, Options options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the copies dup2'd onto 0, 1 and 2.
  // Without it, the child would hold the write end of its own stdin, so end-of-file could never
  // arrive.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The environment is merged by name: options override inherited entries, nullopt removes one,
  // and inherited entries without '=' are dropped. The child receives the entries in name order.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv[0] is the program path as given; posix_spawn does no PATH search.
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  if (options.terminal_stdin) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int slave = master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
                          ? -1
                          : ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("no pseudo-terminal");
    termios mode{};
    ::tcgetattr(slave, &mode);
    // Echo is turned off so the terminal does not send what the test writes back out through the
    // master side.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::close(in[0]);
    ::close(in[1]);
    // The pipe for stdin is replaced: the slave becomes the child's descriptor 0 and the master is
    // the end the test writes to.
    in[0] = slave;
    in[1] = master;
    terminal_ = true;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns an error number rather than setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  stdin_fd_ = in[1];
  out_thread_ = std::thread([this, fd = out[0]] { drain(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { drain(fd, &err_); });
}

Subprocess::~Subprocess() {
  // An empty status_ means the child was never reaped: it is killed, and wait reaps it and caches
  // its status.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    (void)wait(std::chrono::seconds(10));
  }
  // Joining comes last; each drain thread returns only once every holder of its pipe's write end
  // has closed it.
  close_stdin();
  if (terminal_fd_ >= 0) ::close(terminal_fd_);
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Subprocess::drain(int fd, Stream* stream) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // EINTR is retried; any other error, like a read of 0, marks the stream ended.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    if (n <= 0) {
      stream->ended = true;
      cv_.notify_all();
      break;
    }
    stream->data.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

void Subprocess::write(std::string_view data) {
  // A child that exited closes the pipe; the write then fails with EPIPE
  // (SIGPIPE is ignored for that one call).
  struct sigaction ignore {}, old {};
  // The SIGPIPE disposition is process-wide, and it is swapped only for the length of this call.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  while (!data.empty() && stdin_fd_ >= 0) {
    const ssize_t n = ::write(stdin_fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A 0 return or an error other than EINTR stops writing and silently drops the rest of the
    // data.
    if (n <= 0) break;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

void Subprocess::close_stdin() {
  if (terminal_ && stdin_fd_ >= 0) {
    // Ctrl-D ends the input of a reader of the terminal; the terminal itself
    // stays open until the child is gone (closing it would hang it up).
    const char eof = 4;
    (void)::write(stdin_fd_, &eof, 1);
    // The master moves to terminal_fd_, so later writes do nothing and the destructor closes it.
    terminal_fd_ = stdin_fd_;
    stdin_fd_ = -1;
    return;
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::string Subprocess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // ready is false only on timeout. It is true once a full line is buffered or stdout has ended.
  const bool ready = cv_.wait_for(lock, timeout, [&] { return out_.data.find('\n') != std::string::npos || out_.ended; });
  const auto nl = out_.data.find('\n');
  // A last partial line with no line feed yields "(eof)" and stays in the buffer for
  // rest_of_stdout.
  if (nl == std::string::npos) return ready ? "(eof)" : "(timeout)";
  std::string line = out_.data.substr(0, nl);
  out_.data.erase(0, nl + 1);
  return line;
}

int Subprocess::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    // WNOHANG is polled every 5 ms until the deadline instead of blocking, so the timeout can be
    // enforced.
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) reports 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      // -1 is reported after a timeout even though the killed child was reaped.
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The output pipes end with the child (or with a grandchild it left).
  std::unique_lock lock(mu_);
  // Waits at most 5 s for both streams; after that the status is returned even if output is still
  // arriving.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return out_.ended && err_.ended; });
  return *status_;
}

std::string Subprocess::rest_of_stdout() {
  std::lock_guard lock(mu_);
  return out_.data;
}

std::string Subprocess::stderr_text() {
  std::lock_guard lock(mu_);
  return err_.data;
}

}  // namespace quorvane::test
