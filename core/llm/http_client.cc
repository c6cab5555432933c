/*
 * Sends JSON POST requests with libcurl and returns the status and body, keeping finished easy
 * handles for reuse. post_json checks the key, takes a handle from the Impl pool, builds the
 * headers, sets the options and performs the transfer. During the transfer, write_body collects
 * the body into a BodySink, and a guard returns the handle on every exit. write_body aborts early
 * on a non-2xx status or an oversized body, and post_json tells these deliberate aborts apart from
 * real transfer failures. status_text and endpoint_url help callers build URLs and error messages.
 */
#include "core/llm/http_client.h"

#include "core/llm/curl_on_demand.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace quorvane::llm {
namespace {

// Unknown codes give an empty view, which status_text turns into "<unknown status code>".
std::string_view reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// The same 200..299 range decides both whether a body is collected and whether it is returned.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Collects the body of a 2xx reply; stops the transfer as soon as the status
// says the body will not be used.
struct BodySink {
  CURL* handle;
  std::string* body;
  std::size_t max_bytes;
  bool stopped_for_status = false;
  bool stopped_for_size = false;
};

size_t write_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  long status = 0;
  // The status is read on every chunk, and a non-2xx status stops the transfer at the first body
  // data instead of downloading a body that post_json drops.
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    sink->stopped_for_status = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  // This is written as a subtraction so that body size plus chunk cannot overflow; the body never
  // exceeds max_bytes, so the difference stays non-negative. Example: with max 10 and 8 held, a
  // 3-byte chunk exceeds the 2 left and stops.
  if (size * nmemb > sink->max_bytes - sink->body->size()) {
    sink->stopped_for_size = true;
    return 0;
  }
  sink->body->append(data, size * nmemb);
  return size * nmemb;
}

// On a failed append the old list is kept, so the destructor still frees every header already
// added.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// CR, LF or NUL in the key would split or cut the Authorization line, so such keys are refused
// before any handle is taken.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::string status_text(long code) {
  std::string_view reason = reason_phrase(code);
  if (reason.empty()) return fmt::format("{} <unknown status code>", code);
  return fmt::format("{} {}", code, reason);
}

std::string endpoint_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

struct HttpClient::Impl {
  std::chrono::milliseconds timeout;
  std::size_t max_body_bytes = kNoBodyLimit;
  std::mutex mu;
  std::vector<CURL*> idle;  // handles whose connections stay open for reuse

  // Handles beyond eight are destroyed on check-in instead of pooled.
  static constexpr std::size_t kMaxIdle = 8;

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Takes the most recently returned handle first. A new handle is created outside the lock and is
  // null when libcurl cannot be used.
  CURL* checkout() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void checkin(CURL* h) {
    curl_easy_reset(h);  // drops options (and pointers into this call's frame), keeps connections
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdle) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout, std::size_t max_body_bytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  impl_->max_body_bytes = max_body_bytes;
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::chrono::milliseconds HttpClient::timeout() const { return impl_->timeout; }

Result<HttpReply> HttpClient::post_json(std::string_view url, std::string_view bearer_key,
                                        std::string_view body) const {
  const std::string url_text(url);
  auto send_error = [&](std::string cause) {
    return Error::wrap(fmt::format("error sending request for url ({})", url_text), Error(std::move(cause)));
  };
  // This is checked before a handle is taken, so a rejected key costs no libcurl work.
  if (!valid_header_value(bearer_key)) return send_error("invalid HTTP header value");

  CURL* h = impl_->checkout();
  // A null handle means libcurl is missing or failed to start, and curl_unavailable gives the
  // loader's reason.
  if (h == nullptr) return send_error(curl_unavailable().value_or("cannot create an HTTP client handle"));
  // Resets the handle and returns it to the pool on every return path below, early errors
  // included.
  struct Return {
    Impl* impl;
    CURL* h;
    ~Return() { impl->checkin(h); }
  } give_back{impl_.get(), h};

  HeaderList headers;
  // The empty "Expect:" stops libcurl from adding its 100-continue header to POST bodies.
  if (!headers.add("Authorization: Bearer " + std::string(bearer_key)) ||
      !headers.add("Content-Type: application/json") || !headers.add("Expect:")) {
    return send_error("out of memory building request headers");
  }

  // libcurl accepts at most INT_MAX milliseconds; longer settings are capped,
  // never dropped. A total timeout of 0 would mean none at all, so the
  // shortest is 1 ms.
  long timeout_ms = static_cast<long>(std::clamp<std::int64_t>(impl_->timeout.count(), 1, INT_MAX));

  std::string reply_body;
  BodySink sink{h, &reply_body, impl_->max_body_bytes};
  // libcurl writes its detailed message here; the buffer starts empty, so an unused buffer falls
  // back to curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURLcode rc = CURLE_OK;
  // Once one option fails, the rest are skipped, so rc keeps the first error.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  // The timeout is checked on its own so that a rejected value gets its own message.
  if (rc != CURLE_OK) return send_error(fmt::format("cannot set the request timeout: {}", curl_easy_strerror(rc)));
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &write_body);
  set(CURLOPT_WRITEDATA, &sink);
  // Reports the first failing option, preferring libcurl's detailed text.
  if (rc != CURLE_OK) return send_error(errbuf[0] ? errbuf : curl_easy_strerror(rc));

  rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A size stop is reported as a reading error, not a sending error, and names the limit.
  if (rc == CURLE_WRITE_ERROR && sink.stopped_for_size) {
    return Error::wrap("error reading response body",
                       Error(fmt::format("body exceeds {} bytes", impl_->max_body_bytes)));
  }
  // A status stop surfaces as CURLE_WRITE_ERROR but is not a failure: the reply carries the
  // non-2xx status and an empty body for the caller to report.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.stopped_for_status)) {
    return send_error(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  HttpReply reply;
  reply.status = status;
  // Only a 2xx reply gets a body.
  if (is_success(status)) reply.body = std::move(reply_body);
  return reply;
}

}  // namespace quorvane::llm
