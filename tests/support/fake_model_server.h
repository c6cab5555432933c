// A fake OpenAI-style model service for tests: POST .../chat/completions and
// POST .../embeddings over HTTP/1.1 on 127.0.0.1, on an ephemeral port.
//
// Chat replies are scripted; a request takes the first of: a one-shot reply
// queued for a substring of its messages, a sticky reply for such a
// substring, the next reply of the default queue, the default reply. Embeddings come from a table of exact texts, else
// from a deterministic hashed bag of words. Every request is recorded, and
// faults (status codes, bodies that are not JSON, empty results, delays,
// dropped connections) can be injected once or for every request.
//
// Thread-safe: scripting and inspection may happen while requests are being
// served. Each connection is served by its own thread; keep-alive is honoured.
//
//   FakeModelServer server;
//   auto env = server.use_for_models();          // QUORVANE_LLM_* / QUORVANE_EMBED_* point here
//   server.reply_when("Judge the outcome polarity", R"({"polarity":"negative"})");
//   ... run the code under test ...
//   EXPECT_EQ(server.requests(Endpoint::kChat).size(), 1u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

// Sets environment variables for its lifetime and restores the earlier
// values (or unsets them) on destruction, in reverse order. The environment
// is process-wide: use from one thread, with no other thread reading it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::move(other.saved_)) { other.saved_.clear(); }
  ScopedEnv& operator=(ScopedEnv&&) = delete;
  ScopedEnv(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);
  // Puts every variable back now (the destructor then has nothing left to do).
  void restore();

 private:
  void save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Resets the process-wide settings cache and embedder around a ScopedEnv, so
// that code under test sees exactly the variables set here (on creation) and
// none of them afterwards (on destruction).
class ModelEnv {
 public:
  ModelEnv();
  ~ModelEnv();
  ModelEnv(ModelEnv&&) noexcept;
  ModelEnv(const ModelEnv&) = delete;
  ModelEnv& operator=(const ModelEnv&) = delete;
  ModelEnv& operator=(ModelEnv&&) = delete;

  ScopedEnv& env() { return env_; }
  // Sets one more variable and resets the process-wide caches again.
  ModelEnv& set(const std::string& name, const std::string& value);
  ModelEnv& unset(const std::string& name);

 private:
  ScopedEnv env_;
  bool active_ = true;
};

enum class Endpoint { kChat, kEmbeddings };

// How one reply goes wrong.
struct Fault {
  enum class Kind { kStatus, kNotJson, kEmpty, kDelay, kClose, kRaw };
  Kind kind = Kind::kStatus;
  int status = 200;
  std::string body;
  std::chrono::milliseconds wait{0};

  // That status with a small JSON error body (401, 429, 500, ...).
  static Fault status_code(int code);
  // 200 with a body that is not JSON.
  static Fault not_json();
  // 200 with "choices": [] (chat) or "data": [] (embeddings).
  static Fault empty();
  // Waits `wait`, then answers normally (from the script).
  static Fault delay(std::chrono::milliseconds wait);
  // Closes the connection without answering.
  static Fault close();
  // Exactly this status and body.
  static Fault raw(int status, std::string body);
};

// One request as received.
struct RecordedRequest {
  Endpoint endpoint = Endpoint::kChat;
  std::string method;  // "POST"
  std::string path;    // as sent, e.g. "/v1/chat/completions"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;                                          // exact bytes

  // The value of the header `name` (case-insensitive); nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  // Chat requests: the content of the message with that role ("" when absent).
  std::string message(std::string_view role) const;
  // Embedding requests: the "input" text ("" when absent or not a string).
  std::string input() const;
};

class FakeModelServer {
 public:
  struct Options {
    std::string path_prefix{};        // e.g. "/v1"; part of base_url()
    std::size_t embedding_dim = 64;   // dimension of hashed embeddings
    std::string default_reply{};      // chat content when nothing is scripted
  };

  FakeModelServer();
  explicit FakeModelServer(Options options);
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path_prefix}"
  std::string base_url() const;

  // Points the model settings at this server: QUORVANE_LLM_API/KEY/MODEL and
  // QUORVANE_EMBED_API/KEY/MODEL, QUORVANE_CONFIG at a path that cannot exist
  // (so no real config.json is read), DEEPSEEK_API_KEY,
  // QUORVANE_HTTP_TIMEOUT_SECS and QUORVANE_QUERY_PREFIX unset, and no_proxy
  // covering 127.0.0.1. Restored when the guard goes away.
  ModelEnv use_for_models(const std::string& key = "test-key") const;

  // ---- chat script ----
  // One-shot reply, queued, for requests that no substring rule claims.
  void reply(std::string content);
  // One-shot reply for the next request whose system or user message
  // contains `needle` (first matching rule in order of scripting).
  void reply_when(std::string needle, std::string content);
  // Reply for every request whose messages contain `needle` (after that
  // needle's one-shot replies are used up).
  void always_reply_when(std::string needle, std::string content);
  void set_default_reply(std::string content);

  // ---- embeddings ----
  // Exact text -> vector, checked before the hashed fallback.
  void set_embedding(std::string text, std::vector<float> vec);
  // What this server answers for `text`.
  std::vector<float> embedding_for(std::string_view text) const;
  // Hashed bag of words: lower-cased ASCII letter/digit runs, each adding +1
  // or -1 at a hashed index, L2-normalised (all zeros for a text without
  // words). Texts that share words get similar vectors.
  static std::vector<float> hashed_embedding(std::string_view text, std::size_t dim);

  // ---- faults ----
  // The next request to `endpoint` goes wrong this way (queued, in order).
  void fail_next(Endpoint endpoint, Fault fault);
  // Every request to `endpoint` goes wrong this way, until clear_faults().
  void fail_always(Endpoint endpoint, Fault fault);
  void clear_faults();
  // Every reply waits this long before it is sent (0 for none).
  void set_latency(std::chrono::milliseconds latency);

  // ---- inspection ----
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(Endpoint endpoint) const;
  std::size_t request_count(Endpoint endpoint) const;
  void clear_requests();
  // Highest number of requests that were being answered at the same time.
  int max_in_flight() const;
  // Connections accepted so far (a reused keep-alive connection counts once).
  std::size_t connections_accepted() const;

  // Stops accepting and drops open connections; later requests are refused.
  void stop();

  // A base URL on 127.0.0.1 where nothing listens (connection refused).
  static std::string unreachable_base_url();

 private:
  struct Rule {
    std::string needle;
    std::deque<std::string> one_shot;
    std::optional<std::string> sticky;
  };
  struct Response {
    int status = 200;
    std::string body;
    bool close = false;
  };
  struct Connection {
    int fd;
    std::thread thread;
    bool done = false;
  };

  void accept_loop();
  void serve(Connection* conn);
  Response respond(const RecordedRequest& req);
  std::string chat_content_locked(const RecordedRequest& req);
  bool wait_or_stop(std::chrono::milliseconds d);
  void reap_finished_locked();

  Options options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Rule> rules_;               // needle rules, in order of scripting
  std::deque<std::string> default_queue_;
  std::map<std::string, std::vector<float>> embeddings_;
  std::map<Endpoint, std::deque<Fault>> next_faults_;
  std::map<Endpoint, Fault> sticky_faults_;
  std::chrono::milliseconds latency_{0};
  std::vector<RecordedRequest> requests_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::size_t accepted_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::uint64_t reply_seq_ = 0;
};

}  // namespace quorvane::test
