// The client side of the sync protocol: read and write a remote's branch
// head and its commit objects, for an agent space on a sync server (one
// HTTP request per operation) or another snapshot directory (plain files).
//
//   thing          local remote (path P)   http remote (base URL B)
//   branch head    P/refs/heads/main       B + "/refs/heads/main"
//   commit object  P/objects/<name>        B + "/objects/" + name
//
// Every commit name that crosses this boundary (a head read from a remote,
// a name to fetch, store or send) must be 64 lowercase hexadecimal digits,
// else "invalid commit hash: {}": no text from a remote reaches a path or a
// URL unchecked. Objects fetched into a snapshot directory are verified
// against their name before they are written.
//
// Each http operation builds its own client, sends one request (never
// repeated), waits at most 30 s for the whole exchange and reads the whole
// answer; nothing is kept between operations. Requests carry one header of
// their own, "Authorization: Bearer <token>" when the remote has a token;
// no content type. Blocking: call from a plain thread, never from a task of
// an async runtime. Thread-safe (no shared state).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/snapshot/commit_import.h"
#include "cli/snapshot/commit_object.h"
#include "cli/snapshot/history.h"
#include "cli/sync_client/remote.h"
#include "core/util/error.h"

namespace quorvane::sync_client {

// Largest answer body read (the sync server's own object limit, 64 MiB);
// a longer one ends the request with an error instead of filling memory.
inline constexpr std::size_t kMaxAnswerBytes = 64ull * 1024 * 1024;

// One blocking HTTP client for one request: 30 s for the whole request,
// TLS verified against the system's trust store, http and https only, no
// redirects, no connection reuse.
class SyncClient {
 public:
  ~SyncClient();
  SyncClient(SyncClient&&) noexcept;
  SyncClient& operator=(SyncClient&&) noexcept;

  struct Answer {
    long status = 0;
    std::string body;  // as received
    std::string content_type;
    // Set when the status line arrived but the body could not be read (the
    // connection dropped, the timeout struck, the body was over
    // kMaxAnswerBytes): the client's error; `body` is then empty.
    std::optional<std::string> body_error;
  };

  // Sends `method` ("GET", "PUT", "POST", "DELETE") to `url` with `body`
  // (sent only when not empty, or always for PUT and POST) and, when given,
  // "Authorization: Bearer {bearer}". Error "sync server unreachable" with
  // the client's error as cause when no answer arrived (bad URL, name
  // resolution, refused connection, TLS, timeout, a bearer holding a byte
  // that cannot stand in a header).
  Result<Answer> send(std::string_view method, const std::string& url, const std::optional<std::string>& bearer,
                      std::string_view body = {});

  struct Impl;

 private:
  friend Result<SyncClient> build_sync_client();
  explicit SyncClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Error "failed to build HTTP client: {}" when the HTTP library cannot
// give a client.
Result<SyncClient> build_sync_client();

// build_sync_client, then send.
Result<SyncClient::Answer> sync_request(std::string_view method, const std::string& url,
                                        const std::optional<std::string>& bearer, std::string_view body = {});

// An answer body as text: decoded as UTF-8, invalid sequences replaced.
std::string answer_text(const SyncClient::Answer& answer);

// The first 200 characters of `body` (not trimmed), or "(empty body)".
std::string error_body_snippet(std::string_view body);

// The remote's head; none for an empty remote (a local directory without
// refs/heads/main, or not there at all, or a blank file; an http 404, or a
// 200 whose body is blank). Errors (local): "cannot read remote ref {path}"
// with the cause when the ref is not a regular file (a symlink, a
// directory), is over the ref size limit (4096 bytes) or cannot be read.
// Errors (http): "GET refs → HTTP {status}: {snippet}" for any other status
// (a body that could not be read counts as empty); the client's error alone
// when a 200 answer's body could not be read; "GET refs: a ref of {n} bytes
// is over the 4096-byte limit". Both: "invalid commit hash: {}" (a short,
// escaped prefix of the text) when the head is not a commit name.
Result<std::optional<std::string>> remote_get_ref(const Remote& remote);

// Points the remote's head at `name`. A local remote's directories are
// created when missing. Errors: "invalid commit hash: {}"; the write's OS
// error; (http) "PUT refs → HTTP {status}: {snippet}" for a non-2xx answer.
Status remote_put_ref(const Remote& remote, std::string_view name);

// The object text of `name`, unverified. Errors: "invalid commit hash: {}";
// "commit {:.8} not found on remote (pull first?)" for a missing object
// (with the file error as cause for a local remote); (http) "GET object →
// HTTP {status}: {snippet}" for another non-200 answer.
Result<std::string> remote_get_object(const Remote& remote, std::string_view name);

// Stores `text` as the object `name`. Errors: "invalid commit hash: {}";
// the write's OS error; (http) "PUT object → HTTP {status}: {snippet}".
Status remote_put_object(const Remote& remote, std::string_view name, std::string_view text);

// For each name in order: skips it when dir/objects/<name> exists, else
// fetches it, verifies it against its name (verify_commit_object) and
// writes it with write_atomic. The first error stops the loop; objects
// written before it stay.
Status fetch_missing_objects(const Remote& remote, const std::string& dir, std::span<const std::string> names);

// remote_get_object, then verify_commit_object against `name`.
Result<snapshot::VerifiedCommit> remote_read_commit(const Remote& remote, std::string_view name);

// The fetcher import_commit_snapshot reads a remote's objects with.
snapshot::ObjectFetcher remote_object_fetcher(Remote remote);

// The reader a HistoryWalk over the remote's chain uses (remote_read_commit).
snapshot::CommitReader remote_commit_reader(Remote remote);

}  // namespace quorvane::sync_client
