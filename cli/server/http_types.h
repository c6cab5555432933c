// Plain HTTP request and response values shared by the router, the handlers
// and the socket server. No networking library appears here: the server
// (http_server.cc) converts to and from its own types at the edge.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality, as header names compare.
bool iequals_ascii(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method;  // as received ("GET", "POST", ...)
  std::string target;  // the request target as received
  std::string path;    // the target before any '?'
  std::string query;   // the text after the first '?', without it
  HeaderList headers;  // in the order received; names as sent, values as raw bytes
  std::string body;    // empty until the route has admitted the request and the body is read

  // Path parameters of a templated route ("{agent}" -> value), percent-decoded.
  std::map<std::string, std::string> params;
  // Values a route layer hands to the handler behind it (the tenant id, say).
  std::map<std::string, std::string> locals;

  // The first header of that name (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;

  // Splits `target` into path and query.
  void set_target(std::string t);
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  // A response with no header of its own and no body.
  static HttpResponse empty(int status);
  // "text/plain; charset=utf-8".
  static HttpResponse text(int status, std::string body);
  // "application/json".
  static HttpResponse json(int status, std::string body);

  const std::string* header(std::string_view name) const;
  HttpResponse& set_header(std::string name, std::string value);
};

inline constexpr std::string_view kTextPlainUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

}  // namespace quorvane::server
