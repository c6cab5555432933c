// Router: exact-path and templated routes with per-method handlers, route
// layers, and the routing answers every route shares:
// - a path no route matches: 404 with an empty body;
// - a routed path with a method it does not serve: 405 with an empty body
//   and an Allow header listing the served methods ("GET,HEAD" for a GET
//   route), given from behind the route's layers;
// - a GET route answers HEAD with the GET handler (the server sends the
//   headers without the body).
//
// A request is answered in two stages so that nothing of the body is read
// before a route admits it: `admit` runs on the header alone (path match,
// layers, method), then the server reads the body within the route's cap
// and runs the handler, on its own thread or on the blocking pool as the
// route asks. `handle` runs both stages at once for in-process callers.
//
// A built router is immutable; `admit` and `handle` may be called from any
// number of threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/server/http_types.h"

namespace quorvane::server {

using Handler = std::function<HttpResponse(HttpRequest&)>;

// A route layer: runs on the header of a request that matched its route,
// before the method is checked and before the body is read. Returns a
// response to end the request there, or nothing to pass it on. It may leave
// values for the handler in `request.locals`.
using Layer = std::function<std::optional<HttpResponse>(HttpRequest&)>;

// Where a route's handler runs.
enum class Execution {
  kInline,    // on the server thread that read the request: quick work only
  kBlocking,  // on the blocking pool: store and memory work
};

struct RouteOptions {
  Execution execution = Execution::kInline;
  // Largest request body the route reads; a larger one is refused with 413
  // before it is buffered.
  std::size_t max_body = 64 * 1024;
  // The text of that 413 answer (a text of static lifetime).
  std::string_view too_large = "request body too large";
};

class Router {
 public:
  // Registers `handler` for `method` on `pattern`: an exact path, or a path
  // whose segments may be "{name}", each matching one non-empty segment
  // (handed to the handler percent-decoded in `request.params`).
  Router& route(std::string_view pattern, std::string method, Handler handler);
  // Registers `handler` for every method on `pattern`.
  Router& route_any(std::string_view pattern, Handler handler);
  // Sets the options of the routes registered on `pattern` so far.
  Router& options(std::string_view pattern, RouteOptions opts);
  // Wraps every route registered so far (and only those) in `layer`; a layer
  // added later runs outside the earlier ones.
  Router& route_layer(Layer layer);
  // Moves the routes of `other` into this router. Paths are expected to be
  // distinct; for a path in both, this router's route wins.
  Router& merge(Router other);

  // What `admit` hands back when the request may go on: the handler to run
  // once the body is read, and how.
  struct Admitted {
    const Handler* handler = nullptr;
    RouteOptions options;
  };
  // Stage one, on the request header.
  std::variant<HttpResponse, Admitted> admit(HttpRequest& request) const;
  // Both stages, the body being in `request` already. The handler runs on
  // the calling thread whatever its execution.
  HttpResponse handle(HttpRequest& request) const;

  std::size_t route_count() const { return routes_.size(); }

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // of a templated pattern; empty for an exact one
    std::vector<std::pair<std::string, Handler>> methods;
    std::optional<Handler> any;
    std::vector<Layer> layers;  // innermost first
    RouteOptions options;
  };
  Route& route_for(std::string_view pattern);
  const Route* match(std::string_view path, std::map<std::string, std::string>& params) const;

  std::vector<std::unique_ptr<Route>> routes_;
};

// Percent-decodes `text` ("%2F" -> "/"); a '%' not followed by two
// hexadecimal digits stays as it is. With `plus_as_space`, '+' becomes ' '.
std::string percent_decode(std::string_view text, bool plus_as_space);

// The name/value pairs of a form-encoded query string: split at '&', each
// piece at its first '=', '+' read as a blank and percent escapes decoded,
// bytes that are not UTF-8 replaced by U+FFFD. A name given twice keeps its
// last value; empty pieces are skipped. Never fails.
std::map<std::string, std::string> parse_query_form(std::string_view query);

}  // namespace quorvane::server
