/*
 * Tests serve_mcp_stdio end to end through two pipes: the test writes client lines into one pipe,
 * the server answers into the other, and Session runs the server on its own thread so the test
 * thread can send and read freely. When serve_mcp_stdio returns, Session closes the output's write
 * end, so a reader sees "(eof)" once the answers already written have been read. ScriptedHandler
 * makes timing controllable: a "block" request waits on a shared future until an "unblock" request
 * sets its promise, which lets tests hold a request in flight while others arrive. The cases cover
 * handshake failures, normal serving, out-of-order answers, draining at end of input, overlong
 * lines and write failures.
 */
#include "cli/server/mcp_stdio.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "core/util/log.h"
#include "core/util/quote.h"
#include "tests/support/log_capture.h"

namespace quorvane::cli {
namespace {

using mcp::McpMessage;
using namespace std::chrono_literals;

// Answers ping and initialize with {}, "block" once "unblock" has been
// handled (or after 20 s), and echoes the method name for anything else.
class ScriptedHandler : public mcp::MessageHandler {
 public:
  std::optional<std::string> handle(const McpMessage& m) const override {
    // Returning nullopt for notifications means the server writes nothing for them, so a test
    // never waits on an answer to a notification.
    if (m.kind() != McpMessage::Kind::kRequest) return std::nullopt;
    std::string result = "{}";
    if (m.method() == "block") {
      // The 20 s bound keeps a test that never sends "unblock" from hanging, and the result string
      // tells a release from a timeout.
      const bool released = released_future_.wait_for(20s) == std::future_status::ready;
      result = released ? R"("released")" : R"("timed out")";
    } else if (m.method() == "unblock") {
      // A promise can be set only once, so each Session's handler supports a single "unblock".
      released_.set_value();
    } else if (m.method() != "ping" && m.method() != "initialize") {
      // Any other method echoes its name as a JSON string, so id 5 "tools/list" is answered with
      // result "tools/list".
      result = json_quoted_lossy(m.method());
    }
    return mcp::response_line(m.id_json(), mcp::RpcOutcome(result));
  }

 private:
  // Mutable because handle() is const but set_value changes the promise.
  mutable std::promise<void> released_;
  // Declared after released_ so the promise exists when this initializer runs. A shared_future
  // lets any number of "block" calls wait without consuming the one future.
  std::shared_future<void> released_future_ = released_.get_future().share();
};

// The server on a pair of pipes, served on its own thread.
class Session {
 public:
  explicit Session(Runtime::Options options = {}) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // The options reach the runtime, so a test can fix the worker count.
    runtime_ = std::move(Runtime::create(options)).value();
    done_ = std::async(std::launch::async, [this] {
      // Closing out_[1] only after serving has returned makes "(eof)" in read_line mean the server
      // has finished.
      Status s = serve_mcp_stdio(handler_, *runtime_, in_[0], out_[1]);
      ::close(out_[1]);
      return s;
    });
  }
  ~Session() {
    // Closing the input lets the serve loop reach end of input before the pipe ends are closed
    // below.
    close_input();
    if (done_.valid()) (void)done_.wait_for(30s);
    ::close(in_[0]);
    ::close(out_[0]);
  }

  void send(const std::string& text) {
    std::string data = text + "\n";
    ASSERT_EQ(::write(in_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // Loops because a write larger than the pipe's capacity returns a partial count. The call blocks
  // until the server reads, which is why the overlong-line test calls it from a separate thread.
  void send_raw(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::write(in_[1], data.data() + off, data.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    // Setting -1 makes a second call do nothing, so result() and the destructor can both call it.
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  void close_output_reader() {
    ::close(out_[0]);
    // Closing the read end makes the server's next write fail with EPIPE. Reopening /dev/null
    // leaves out_[0] a descriptor of its own for read_line and the destructor to use.
    out_[0] = ::open("/dev/null", O_RDONLY);
  }

  // The next output line, or "(none)" when none comes within 20 s.
  std::string read_line() {
    for (;;) {
      // One read can bring several lines, so the buffer is served first and refilled only when it
      // holds no full line.
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_[0], POLLIN, 0};
      // poll takes milliseconds: 20'000 is the 20 s limit.
      if (::poll(&p, 1, 20'000) <= 0) return "(none)";
      char buf[4096];
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      // Zero bytes means the write end was closed, that is, the server has returned.
      if (n <= 0) return "(eof)";
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  Status result() {
    // The server returns only at end of input, so closing it first is what lets the future become
    // ready.
    close_input();
    EXPECT_EQ(done_.wait_for(30s), std::future_status::ready);
    return done_.get();
  }

  // The initialized notification gets no answer, so after it there is nothing to read.
  void handshake() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":0,"result":{}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  ScriptedHandler handler_;
  std::unique_ptr<Runtime> runtime_;
  std::future<Status> done_;
  std::string pending_;
};

// Mapping success to "(ok)" lets every outcome be compared as one string.
std::string error_text(const Status& s) { return s.ok() ? "(ok)" : s.error().chain(); }

TEST(McpStdioTest, HandshakeFailuresEndTheSessionWithAnError) {
  struct Case {
    std::vector<std::string> lines;
    std::string error;
  };
  const Case cases[] = {
      {{}, "MCP server error: connection closed: initialize request"},
      {{R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
       "MCP server error: expected initialize request, got request `tools/list`"},
      {{R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       "MCP server error: expected initialize request, got notification `notifications/initialized`"},
      {{R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"},
       "MCP server error: connection closed: initialized notification"},
      {{R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", R"({"jsonrpc":"2.0","id":2,"method":"ping"})"},
       "MCP server error: expected initialized notification, got request `ping`"},
  };
  for (const Case& c : cases) {
    // A fresh Session per case, since each handshake failure ends its session. result() closes the
    // input, so the empty case reads end of input at once.
    Session s;
    for (const auto& line : c.lines) s.send(line);
    EXPECT_EQ(error_text(s.result()), c.error);
  }
}

TEST(McpStdioTest, PingBeforeInitializeThenServesUntilEndOfInput) {
  // Held in an optional so the capture can be ended after the Session block has logged its final
  // line.
  std::optional<test::LogCapture> log(std::in_place);
  {
    Session s;
    s.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
    s.send("not json");
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // An empty line is skipped without any answer, so the next line read is the initialize answer.
    s.send("");
    s.handshake();
    s.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":5,"result":"tools/list"})");
    s.send("{]");
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // A notification after the handshake is dropped, so the next answer read is id 6.
    s.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
    s.send_raw(R"({"jsonrpc":"2.0","id":6,"method":"last"})");  // no final line feed
    // result() returns only after wait_idle, so the answer to the unterminated last line is
    // already in the pipe and is followed by end of output.
    EXPECT_EQ(error_text(s.result()), "(ok)");
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":6,"result":"last"})");
    EXPECT_EQ(s.read_line(), "(eof)");
  }
  std::vector<std::string> events;
  for (const auto& e : log->events()) {
    if (e.target == "quorvane_cli::commands::misc") events.push_back(e.message);
  }
  log.reset();
  EXPECT_EQ(events, (std::vector<std::string>{"MCP server initialized; waiting for shutdown", "MCP server shut down"}));
}

TEST(McpStdioTest, SlowRequestsDoNotHoldUpLaterOnes) {
  // One worker: the second request can only be answered by a thread the
  // runtime adds while the first one blocks.
  Session s(Runtime::Options{.workers = 1});
  s.handshake();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"block"})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"echo"})");
  // Answered while the first request still blocks.
  EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":2,"result":"echo"})");
  s.send(R"({"jsonrpc":"2.0","id":3,"method":"unblock"})");
  // A set, because the order of the two answers depends on scheduling.
  std::set<std::string> answers = {s.read_line(), s.read_line()};
  EXPECT_EQ(answers, (std::set<std::string>{R"({"jsonrpc":"2.0","id":1,"result":"released"})",
                                            R"({"jsonrpc":"2.0","id":3,"result":{}})"}));
  EXPECT_EQ(error_text(s.result()), "(ok)");
}

TEST(McpStdioTest, RequestsInFlightAreAnsweredAfterEndOfInput) {
  Session s;
  s.handshake();
  s.send(R"({"jsonrpc":"2.0","id":1,"method":"block"})");
  s.send(R"({"jsonrpc":"2.0","id":2,"method":"unblock"})");
  // Input ends while id 1 is still blocked; the server must answer both before returning.
  s.close_input();
  std::set<std::string> answers = {s.read_line(), s.read_line()};
  EXPECT_EQ(answers, (std::set<std::string>{R"({"jsonrpc":"2.0","id":1,"result":"released"})",
                                            R"({"jsonrpc":"2.0","id":2,"result":{}})"}));
  EXPECT_EQ(error_text(s.result()), "(ok)");
}

// An overlong line is answered with the id it carries, before or after its
// huge part, so the client does not wait for its own timeout.
TEST(McpStdioTest, AnOverlongLineIsRefusedWithItsIdAndSkipped) {
  struct Case {
    std::string head, tail, id;
  };
  // The id comes before the huge string, after it (found only while the line is being dropped), or
  // is missing and reported as null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"x":")", R"("}})", "1"},
      {R"({"method":"tools/call","params":{"x":")", R"("},"jsonrpc":"2.0","id":"late-7"})", R"("late-7")"},
      {R"({"jsonrpc":"2.0","method":")", R"("})", "null"},
  };
  Session s;
  s.handshake();
  for (const auto& c : cases) {
    // A separate writer thread, because the oversized line fills the pipe and blocks until the
    // server reads it while this thread reads the answers.
    std::thread writer([&] {
      s.send_raw(c.head + std::string(mcp::kMaxMessageBytes, 'x') + c.tail + "\n");
      s.send(R"({"jsonrpc":"2.0","id":2,"method":"after"})");
    });
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":)" + c.id +
                                 R"(,"error":{"code":-32600,"message":"Invalid Request: message longer than 16777216 bytes"}})");
    // The ordinary line after the dropped one is served, so the session continues.
    EXPECT_EQ(s.read_line(), R"({"jsonrpc":"2.0","id":2,"result":"after"})");
    writer.join();
  }
  EXPECT_EQ(error_text(s.result()), "(ok)");
}

TEST(McpStdioTest, AWriteFailureAfterTheHandshakeIsAnError) {
  // Ignoring SIGPIPE makes the write to the closed pipe fail with EPIPE instead of ending the test
  // process.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  {
    Session s;
    s.handshake();
    s.close_output_reader();
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
    // The failing write happens in the request's task. Either the loop's error check or the check
    // after wait_idle turns it into the session's error.
    EXPECT_EQ(error_text(s.result()), "MCP server error: io error: Broken pipe (os error 32)");
  }
  std::signal(SIGPIPE, old);
}

}  // namespace
}  // namespace quorvane::cli
