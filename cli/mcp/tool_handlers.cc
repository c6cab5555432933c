/*
 * Wraps one tool operation in the steps every call shares. run_handler times the operation and
 * turns any exception into an internal-error RpcError. It records one request metric and one INFO
 * event, and otherwise wraps the returned text with tool_result_json.
 */
#include "cli/mcp/tool_handlers.h"

#include <chrono>
#include <exception>

#include "core/observability/metrics.h"
#include "core/util/log.h"
#include "core/util/quote.h"

namespace quorvane::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "quorvane_cli::server";

// Gives whole milliseconds, truncated, so 1.9 ms gives 1. An end before start gives 0 rather than
// wrapping the unsigned result.
std::uint64_t elapsed_ms(Clock::time_point start, Clock::time_point end) {
  if (end < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

double elapsed_seconds(Clock::time_point start, Clock::time_point end) {
  if (end < start) return 0.0;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

std::string tool_result_json(std::string_view text) {
  std::string out = R"({"content":[{"type":"text","text":)";
  out += json_quoted_lossy(text);
  out += R"(}],"isError":false})";
  return out;
}

RpcOutcome run_handler(std::string_view tool, std::string_view server, const std::function<std::string()>& operation) {
  const Clock::time_point start = Clock::now();
  std::string text;
  std::optional<std::string> fault;
  try {
    text = operation();
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  // An exception forces "error"; otherwise the text itself decides the status, so the metric and
  // the event carry the same status.
  const std::string_view status = fault ? std::string_view("error") : metrics::status_of_tool_text(text);
  const std::uint64_t latency_ms = elapsed_ms(start, Clock::now());
  metrics::MetricsRegistry& registry = metrics::metrics();
  registry.record_request(server, tool, status, elapsed_seconds(start, Clock::now()));
  if (log::enabled(log::Level::kInfo, kLogTarget)) {
    log::info(kLogTarget, "tool call",
              {{"tool", tool}, {"status", status}, {"latency_ms", latency_ms}, {"server", server}});
  }
  // The failure is logged at ERROR after the INFO event, and the exception text goes into the
  // message returned to the client.
  if (fault) {
    log::error(kLogTarget, "tool call failed", {{"tool", tool}, {"error", *fault}});
    return RpcError{kInternalError, "internal error: " + *fault};
  }
  return tool_result_json(text);
}

}  // namespace quorvane::mcp
