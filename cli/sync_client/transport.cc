/*
 * Carries out the sync transport with libcurl for http remotes and with snapshot-directory files
 * for local ones. Each remote_* operation first checks the commit name, then either reads or
 * writes the file under the remote's path, or calls sync_request, which builds a fresh SyncClient
 * and sends one request. send configures the easy handle, collects the body through on_body into a
 * Sink capped at kMaxAnswerBytes, and turns a failed transfer into an error or a body_error,
 * depending on whether a status arrived. The http helpers map statuses to errors and add a token
 * hint on 401.
 */
#include "cli/sync_client/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/transfer_limits.h"
#include "core/llm/curl_on_demand.h"
#include "core/util/file_read.h"
#include "core/util/file_write.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {
namespace {

// Passed as CURLOPT_TIMEOUT, so it bounds the whole exchange, from connecting to the last body
// byte.
constexpr long kTimeoutSecs = 30;
// How many characters of an error answer's body http_error quotes.
constexpr std::size_t kSnippetChars = 200;

// A byte that cannot stand in a header value: 0-8, 10-31 and 127 (tab is
// allowed).
bool bad_header_value(std::string_view v) {
  // Checked before any request is made: a newline or other control byte in a token could otherwise
  // end the header line and start another.
  for (const unsigned char c : v) {
    if ((c <= 8) || (c >= 10 && c <= 31) || c == 127) return true;
  }
  return false;
}

// Write-callback state: where the body goes, and whether the cap stopped it, so that send can tell
// an overflow apart from other transfer failures.
struct Sink {
  std::string* out;
  bool overflow = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  // The cap is checked before appending, so the body never goes over kMaxAnswerBytes; e.g. with 10
  // bytes of room left, a 16-byte chunk is refused whole.
  if (sink->out->size() + len > kMaxAnswerBytes) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  sink->out->append(data, len);
  return len;
}

// Connection-level failures of every kind share one top message, with the client's own text as the
// cause.
Error unreachable(std::string cause) { return Error::wrap("sync server unreachable", Error(std::move(cause))); }

// A refusal of the agent's token says what usually causes it: a token that a
// later `cloud register` (on this machine or another) replaced, or none sent.
std::string http_error(std::string_view what, const SyncClient::Answer& a, const Remote& r) {
  // E.g. a 403 on a ref read gives "GET refs → HTTP 403: " followed by the first 200 characters of
  // the lossily decoded body.
  std::string text = fmt::format("{} → HTTP {}: {}", what, a.status, error_body_snippet(answer_text(a)));
  // Which hint is added depends on whether this remote had a token to send, not on anything the
  // server said.
  if (a.status == 401 && r.token) {
    text += " (the agent's token may have been replaced by a newer `cloud register`: its new token is in the "
            "config.json of the snapshot directory (<db>.qv) where it ran; put it in QUORVANE_HTTP_AUTH_TOKEN or "
            "in this remote's \"token\")";
  } else if (a.status == 401) {
    text += " (no token was sent: set QUORVANE_HTTP_AUTH_TOKEN to the agent's token)";
  }
  return text;
}

std::string ref_url(const Remote& r) { return r.base_url + "/refs/heads/main"; }
// The name goes into the URL unescaped; every path that reaches here has checked it as a commit
// name first, so it holds only hex digits.
std::string object_url(const Remote& r, std::string_view name) { return r.base_url + "/objects/" + std::string(name); }

std::string not_found_on_remote(std::string_view name) {
  return fmt::format("commit {} not found on remote (pull first?)", snapshot::short_name(name));
}

// Local remote files: the same layout as a snapshot directory.
Result<std::string> read_local_object(const Remote& r, std::string_view name) {
  // Any failure, a missing file included, becomes the not-found message, with the file error kept
  // as its cause.
  auto text = snapshot::read_object_file(r.path, name);
  if (!text.ok()) return Error::wrap(not_found_on_remote(name), text.error());
  return text;
}

// A local remote's head, read only as a regular file of at most the ref
// size limit (a symlink is not followed): anything else placed there is an
// error, never an empty remote and never echoed. Missing or blank: none.
Result<std::optional<std::string>> read_local_head(const Remote& r) {
  const std::string path = snapshot::head_ref_path(r.path);
  auto data = read_small_regular_file(path, sync::kMaxRefBytes);
  if (!data.ok()) return Error::wrap(fmt::format("cannot read remote ref {}", path), data.error());
  std::optional<std::string> head;
  if (*data) {
    // Surrounding whitespace such as a final newline is dropped, and a file of blanks only reads
    // as an empty remote.
    const std::string_view trimmed = trim(**data);
    if (!trimmed.empty()) head = std::string(trimmed);
  }
  return head;
}

}  // namespace

// Owns the easy handle and frees it on destruction; a moved-from SyncClient holds no Impl, so the
// handle is freed only once.
struct SyncClient::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

SyncClient::SyncClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SyncClient::~SyncClient() = default;
SyncClient::SyncClient(SyncClient&&) noexcept = default;
SyncClient& SyncClient::operator=(SyncClient&&) noexcept = default;

Result<SyncClient> build_sync_client() {
  auto impl = std::make_unique<SyncClient::Impl>();
  // A null handle means the library gave no client; curl_unavailable's text becomes the cause when
  // it has one, and a fixed message otherwise.
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) {
    return Error::wrap("failed to build HTTP client",
                       Error(llm::curl_unavailable().value_or("the HTTP library gave no handle")));
  }
  return SyncClient(std::move(impl));
}

Result<SyncClient::Answer> SyncClient::send(std::string_view method, const std::string& url,
                                            const std::optional<std::string>& bearer, std::string_view body) {
  if (bearer && bad_header_value(*bearer)) return unreachable("invalid HTTP header value in the bearer token");
  CURL* c = impl_->curl;
  // curl writes its detailed message here during perform; zeroing it means an empty first byte
  // shows that no message was written.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Answer answer;
  Sink sink{&answer.body};
  // Every option is set on each call, since an easy handle keeps its options from one transfer to
  // the next.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which matters when this runs on a thread other
  // than the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSecs);
  // A 3xx answer comes back as it is, and callers report its status as an http error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The connection is closed after this transfer rather than kept for a later one.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const std::string method_text(method);  // outlives the transfer
  // PUT and POST always go through the body options, even with an empty body, so curl is told the
  // size; PUT with "" sets a size of 0.
  const bool with_body = method == "PUT" || method == "POST" || !body.empty();
  // A bodiless GET is sent as curl's plain GET; every other case names its method as a custom
  // request.
  if (method == "GET" && !with_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    if (with_body) {
      // curl reads these bytes during perform without copying them, so body must stay alive until
      // perform returns within this call.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
  // No header of the library's own choosing: no content type, no
  // "Expect: 100-continue"; the bearer token alone.
  curl_slist* headers = nullptr;
  // A header name with nothing after the colon tells curl to drop that header rather than add its
  // default.
  headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Accept:");
  std::string auth;
  if (bearer) {
    auth = "Authorization: Bearer " + *bearer;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(c);
  // The list is freed only after perform, and the option is then cleared so the handle keeps no
  // pointer to freed memory.
  curl_slist_free_all(headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // The status is read even after a failure: a positive code means a status line arrived before
  // the transfer broke.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (rc != CURLE_OK) {
    // The overflow flag is checked first, because curl reports the refused chunk as its own write
    // error, which would hide the real cause.
    std::string why = sink.overflow ? fmt::format("answer body exceeds {} bytes", kMaxAnswerBytes)
                                    : (errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc));
    // No answer at all, or only part of one: a status line that arrived
    // leaves the body's failure to the caller.
    if (answer.status <= 0) return unreachable(std::move(why));
    // Whatever part of the body arrived is dropped, so that no caller mistakes a partial body for
    // a whole one.
    answer.body.clear();
    answer.body_error = std::move(why);
  }
  char* ct = nullptr;
  // The content type is copied because curl owns the string it hands out; it stays empty when the
  // answer had none.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct != nullptr) answer.content_type = ct;
  return answer;
}

Result<SyncClient::Answer> sync_request(std::string_view method, const std::string& url,
                                        const std::optional<std::string>& bearer, std::string_view body) {
  // A fresh client per request, so no handle or connection is kept between operations.
  auto client = build_sync_client();
  if (!client.ok()) return std::move(client).error();
  return client->send(method, url, bearer, body);
}

std::string answer_text(const SyncClient::Answer& answer) { return lossy_utf8(answer.body); }

std::string error_body_snippet(std::string_view body) {
  if (body.empty()) return "(empty body)";
  return std::string(first_chars(body, kSnippetChars));
}

Result<std::optional<std::string>> remote_get_ref(const Remote& remote) {
  std::optional<std::string> head;
  if (!remote.is_http()) {
    QV_ASSIGN(head, read_local_head(remote));
  } else {
    QV_ASSIGN(const SyncClient::Answer a, sync_request("GET", ref_url(remote), remote.token));
    // A 404 means the remote has no head yet, an empty remote, not a failure.
    if (a.status == 404) return std::optional<std::string>();
    if (a.status != 200) return Error(http_error("GET refs", a, remote));
    // A 200 whose body broke off is an error rather than an empty remote, since the status alone
    // says nothing about the head.
    if (a.body_error) return Error(*a.body_error);
    // The limit is applied to the raw bytes, before any decoding.
    if (a.body.size() > sync::kMaxRefBytes) {
      return Error(fmt::format("GET refs: a ref of {} bytes is over the {}-byte limit", a.body.size(),
                               sync::kMaxRefBytes));
    }
    const std::string text = answer_text(a);
    const std::string_view trimmed = trim(text);
    if (!trimmed.empty()) head = std::string(trimmed);
  }
  // Heads from both kinds of remote pass the same check, so no remote text is returned as a head
  // unless it is a commit name.
  if (head) QV_TRY(snapshot::check_commit_name(*head));
  return head;
}

Status remote_put_ref(const Remote& remote, std::string_view name) {
  QV_TRY(snapshot::check_commit_name(name));
  // A local head is replaced through write_atomic, a temporary file renamed over it, so a reader
  // sees the old name or the new one, never part of one.
  if (!remote.is_http()) return write_atomic(snapshot::head_ref_path(remote.path), name);
  QV_ASSIGN(const SyncClient::Answer a, sync_request("PUT", ref_url(remote), remote.token, name));
  // Any 2xx status counts as stored; the answer body is not looked at.
  if (a.status < 200 || a.status > 299) return Error(http_error("PUT refs", a, remote));
  return {};
}

Result<std::string> remote_get_object(const Remote& remote, std::string_view name) {
  QV_TRY(snapshot::check_commit_name(name));
  if (!remote.is_http()) return read_local_object(remote, name);
  QV_ASSIGN(SyncClient::Answer a, sync_request("GET", object_url(remote, name), remote.token));
  if (a.status == 404) return Error(not_found_on_remote(name));
  if (a.status != 200) return Error(http_error("GET object", a, remote));
  if (a.body_error) return Error(*a.body_error);
  // A valid UTF-8 body is moved out as it is; anything else is decoded with replacements, and
  // callers that verify against the name then decide whether it is acceptable.
  if (is_valid_utf8(a.body)) return std::move(a.body);
  return answer_text(a);
}

Status remote_put_object(const Remote& remote, std::string_view name, std::string_view text) {
  QV_TRY(snapshot::check_commit_name(name));
  if (!remote.is_http()) {
    // object_path returns a Result, and its error stops the put before anything is written.
    QV_ASSIGN(const std::string path, snapshot::object_path(remote.path, name));
    return write_atomic(path, text);
  }
  QV_ASSIGN(const SyncClient::Answer a, sync_request("PUT", object_url(remote, name), remote.token, text));
  if (a.status < 200 || a.status > 299) return Error(http_error("PUT object", a, remote));
  return {};
}

Status fetch_missing_objects(const Remote& remote, const std::string& dir, std::span<const std::string> names) {
  for (const std::string& name : names) {
    QV_ASSIGN(const std::string path, snapshot::object_path(dir, name));
    std::error_code ec;
    // symlink_status does not follow links, so any entry already at the path, even a dangling
    // symlink, counts as present; with ec, a failed lookup does not throw and the object is
    // fetched.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) continue;
    QV_ASSIGN(std::string text, remote_get_object(remote, name));
    // Verified before writing, so an object that does not match its name never lands in the
    // directory.
    QV_ASSIGN(const snapshot::VerifiedCommit commit, snapshot::verify_commit_object(std::move(text), name));
    // Each object is written as soon as it passes, which is why objects fetched before an error
    // stay.
    QV_TRY(write_atomic(path, commit.text));
  }
  return {};
}

Result<snapshot::VerifiedCommit> remote_read_commit(const Remote& remote, std::string_view name) {
  QV_ASSIGN(std::string text, remote_get_object(remote, name));
  return snapshot::verify_commit_object(std::move(text), name);
}

snapshot::ObjectFetcher remote_object_fetcher(Remote remote) {
  // The Remote is moved into the lambda, so the fetcher owns its copy and can outlive the caller's
  // Remote.
  return [remote = std::move(remote)](const std::string& name) { return remote_get_object(remote, name); };
}

snapshot::CommitReader remote_commit_reader(Remote remote) {
  // Only the metadata of the verified commit is handed on; its text is dropped.
  return [remote = std::move(remote)](const std::string& name) -> Result<snapshot::CommitMeta> {
    QV_ASSIGN(snapshot::VerifiedCommit commit, remote_read_commit(remote, name));
    return std::move(commit.meta);
  };
}

}  // namespace quorvane::sync_client
