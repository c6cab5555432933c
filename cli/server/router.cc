/*
 * Implements Router's registration and two-stage dispatch, plus the percent-decoding and
 * query-form helpers. Registration goes through route_for, which finds or creates one Route per
 * pattern string and keeps split segments only when a segment is a {param}. admit matches the path
 * (exact routes before templates), runs the route's layers from last added to first, rejects
 * non-UTF-8 path parameters, then picks a handler. It tries the request's method, then GET for
 * HEAD, then the any handler. handle adds the body-cap check and calls the handler.
 */
#include "cli/server/router.h"

#include <utility>

#include "core/util/utf8.h"

namespace quorvane::server {
namespace {

// Drops one leading '/' and splits at every other '/', keeping empty pieces: "/a//b/" gives {"a",
// "", "b", ""}. Keeping them lets a template reject an empty segment, and makes a trailing slash
// change the segment count.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// "{x}" is a parameter named "x"; "{}" also counts, with an empty name.
bool is_param(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Returns -1 for any non-hex character, which makes percent_decode keep that escape literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpResponse method_not_allowed(std::string allow) {
  HttpResponse r = HttpResponse::empty(405);
  r.set_header("allow", std::move(allow));
  return r;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both hex digits must lie inside the text: for "100%" or a trailing "%4", the test i + 2 <
    // size fails and the '%' is copied as is.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" gives hi 2 and lo 15, which is byte 47 ('/'); the index then skips
        // the two digits.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // '+' becomes a blank only in form mode; path parameters are decoded with false, so '+'
    // survives there.
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::map<std::string, std::string> parse_query_form(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // Using <= processes the piece after the last '&'. An empty query runs once with an empty piece,
  // which is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      // A piece with no '=' gets an empty value: "a&b=2" gives {"a": "", "b": "2"}.
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      // Assigning overwrites, so a repeated name keeps its last value; lossy_utf8 replaces bytes
      // that are not UTF-8.
      out[lossy_utf8(percent_decode(name, true))] = lossy_utf8(percent_decode(value, true));
    }
    // When end is query.size(), start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return out;
}

// Each pattern string has one Route, so route, route_any and options calls on the same pattern
// build up a single entry. unique_ptr keeps each Route's address stable while routes_ grows, which
// Admitted's handler pointer relies on.
Router::Route& Router::route_for(std::string_view pattern) {
  for (auto& r : routes_) {
    if (r->pattern == pattern) return *r;
  }
  auto r = std::make_unique<Route>();
  r->pattern = std::string(pattern);
  const std::vector<std::string> segments = split_segments(pattern);
  bool templated = false;
  for (const std::string& s : segments) templated = templated || is_param(s);
  // An exact pattern leaves segments empty, which match uses to choose string comparison over
  // segment matching.
  if (templated) r->segments = segments;
  routes_.push_back(std::move(r));
  return *routes_.back();
}

Router& Router::route(std::string_view pattern, std::string method, Handler handler) {
  Route& r = route_for(pattern);
  // Registering a method twice on one pattern replaces the earlier handler, so each method appears
  // once in the list.
  for (auto& [m, h] : r.methods) {
    if (m == method) {
      h = std::move(handler);
      return *this;
    }
  }
  r.methods.emplace_back(std::move(method), std::move(handler));
  return *this;
}

Router& Router::route_any(std::string_view pattern, Handler handler) {
  route_for(pattern).any = std::move(handler);
  return *this;
}

Router& Router::options(std::string_view pattern, RouteOptions opts) {
  route_for(pattern).options = opts;
  return *this;
}

Router& Router::route_layer(Layer layer) {
  // The layer is copied onto each existing route only. Pushing it last makes it outermost, since
  // admit walks layers in reverse.
  for (auto& r : routes_) r->layers.push_back(layer);
  return *this;
}

Router& Router::merge(Router other) {
  // The other router's routes are appended after this router's own, so for an exact path in both,
  // match finds this router's route first.
  for (auto& r : other.routes_) routes_.push_back(std::move(r));
  other.routes_.clear();
  return *this;
}

const Router::Route* Router::match(std::string_view path, std::map<std::string, std::string>& params) const {
  // Exact paths first, then templates in registration order.
  for (const auto& r : routes_) {
    // The exact comparison is on the whole path, so "/metrics/" does not match "/metrics".
    if (r->segments.empty() && r->pattern == path) return r.get();
  }
  // Template matching needs a leading '/'; an empty path ends here as a 404.
  if (path.empty() || path.front() != '/') return nullptr;
  const std::vector<std::string> segments = split_segments(path);
  for (const auto& r : routes_) {
    // The segment counts must be equal: "/agents/a/objects" has three segments and cannot match a
    // four-segment template.
    if (r->segments.empty() || r->segments.size() != segments.size()) continue;
    std::map<std::string, std::string> found;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const std::string& want = r->segments[i];
      if (is_param(want)) {
        // An empty segment never fills a parameter, so "/agents//objects/h" fails.
        if (segments[i].empty()) ok = false;
        else found[want.substr(1, want.size() - 2)] = percent_decode(segments[i], /*plus_as_space=*/false);
      } else {
        ok = want == segments[i];
      }
    }
    if (ok) {
      // params is written only on a full match; a partial match's values stay in the discarded
      // local map.
      params = std::move(found);
      return r.get();
    }
  }
  return nullptr;
}

std::variant<HttpResponse, Router::Admitted> Router::admit(HttpRequest& request) const {
  // match fills request.params for the layers and the handler.
  const Route* r = match(request.path, request.params);
  if (r == nullptr) return HttpResponse::empty(404);

  // Layers run outermost first: the last one added wraps the others.
  for (auto it = r->layers.rbegin(); it != r->layers.rend(); ++it) {
    // The first layer to return a response ends the request before the method is checked, so an
    // unauthenticated wrong method gets the layer's answer rather than 405.
    if (std::optional<HttpResponse> early = (*it)(request)) return std::move(*early);
  }

  for (const auto& [name, value] : request.params) {
    // The UTF-8 check runs after the layers: "%FF" decodes to byte 0xFF and gives 400 only once
    // the layers have passed the request.
    if (!is_valid_utf8(value)) return HttpResponse::text(400, "Invalid URL: path parameter `" + name + "` is not UTF-8");
  }

  const Handler* handler = nullptr;
  for (const auto& [m, h] : r->methods) {
    if (m == request.method) handler = &h;
  }
  // HEAD borrows the GET handler only when no HEAD handler is registered.
  if (handler == nullptr && request.method == "HEAD") {
    for (const auto& [m, h] : r->methods) {
      if (m == "GET") handler = &h;
    }
  }
  // The any handler is the last resort, after the method-specific handlers.
  if (handler == nullptr && r->any) handler = &*r->any;
  if (handler == nullptr) {
    std::string allow;
    bool has_head = false;
    for (const auto& [m, h] : r->methods) has_head = has_head || m == "HEAD";
    for (const auto& [m, h] : r->methods) {
      if (!allow.empty()) allow += ',';
      allow += m;
      // HEAD is added right after GET unless registered: GET and PUT give "GET,HEAD,PUT", while
      // POST alone gives "POST".
      if (m == "GET" && !has_head) allow += ",HEAD";
    }
    return method_not_allowed(std::move(allow));
  }
  // The handler pointer refers into a Route owned by routes_, so it is valid only while this
  // router lives.
  return Admitted{handler, r->options};
}

HttpResponse Router::handle(HttpRequest& request) const {
  auto admitted = admit(request);
  if (auto* response = std::get_if<HttpResponse>(&admitted)) return std::move(*response);
  const Admitted& a = std::get<Admitted>(admitted);
  // Here the cap is checked against a body already read: with max_body 4, the body "12345" gets
  // 413 and the route's too_large text.
  if (request.body.size() > a.options.max_body) return HttpResponse::text(413, std::string(a.options.too_large));
  return (*a.handler)(request);
}

}  // namespace quorvane::server
