#include "cli/mcp/tool_handlers.h"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "cli/mcp/tool_args.h"
#include "core/observability/metrics.h"
#include "core/util/log.h"

namespace quorvane::mcp {
namespace {

using memory::MemoryEngine;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "quorvane_cli::server";

// The default limit of counterfactual_query, which the operation takes as a plain count.
constexpr std::uint64_t kCounterfactualDefaultLimit = 5;

std::string call_operation(ToolId id, MemoryEngine& engine, const ToolArgs& a) {
  switch (id) {
    case ToolId::kRecordDecision:
      return engine.record_decision(a.text("decision"), a.text("outcome"), a.text("relation"), a.text("task_tag"),
                                    a.optional_text("confidence_source"), a.optional_text("context"),
                                    a.id_list("influenced_by"));
    case ToolId::kRemember:
      return engine.remember(a.text("messages"), a.optional_text("date"));
    case ToolId::kSearchCausal:
      return engine.search_causal(a.optional_text("task_tag"), a.optional_text("query"), a.count("limit"),
                                  a.optional_text("detail_level"), a.count("max_tokens"), a.flag("explain"));
    case ToolId::kRecordFact:
      return engine.record_fact(a.text("key"), a.text("value"), a.optional_text("scope"), a.number("confidence"),
                                a.flag("replace_same_key"));
    case ToolId::kSearchFacts:
      return engine.search_facts(a.optional_text("query"), a.optional_text("scope"), a.count("limit"));
    case ToolId::kSearchMemory:
      return engine.search_memory(a.text("query"), a.optional_text("task_tag"), a.optional_text("scope"),
                                  a.count("limit"), a.optional_text("detail_level"), a.count("max_tokens"),
                                  a.flag("explain"));
    case ToolId::kTraceCause:
      return engine.trace_cause(a.text("outcome_description"));
    case ToolId::kTraceCauseChain:
      return MemoryEngine::trace_cause_chain(engine.store(), a.text("outcome_description"), a.count("max_depth"),
                                             a.number("min_confidence"), a.count("limit"));
    case ToolId::kInvalidateDecision:
      return engine.invalidate_decision(a.edge_id("edge_id"), a.optional_text("reason"));
    case ToolId::kResolveUpdates:
      return engine.resolve_updates(a.count("limit"), a.flag("apply"));
    case ToolId::kSearchPatterns:
      return MemoryEngine::search_patterns(engine.store(), a.optional_text("query"), a.optional_text("task_tag"),
                                           a.count("limit"));
    case ToolId::kInvalidatePattern:
      return engine.invalidate_pattern(a.edge_id("edge_id"), a.optional_text("reason"));
    case ToolId::kCausalDirectory:
      return MemoryEngine::causal_directory(engine.store(), a.count("limit"));
    case ToolId::kInterventionQuery:
      return engine.intervention_query(a.text("action"), a.optional_text("task_tag"), a.count("max_depth"),
                                       a.count("limit"));
    case ToolId::kCounterfactualQuery:
      return engine.counterfactual_query(a.text("decision"), a.text("alternative"), a.optional_text("task_tag"),
                                         a.count("limit").value_or(kCounterfactualDefaultLimit));
    case ToolId::kPredictionReport:
      return engine.prediction_report();
    case ToolId::kReconstructLesson:
      return engine.reconstruct_lesson(a.text("query"), a.count("max_edges"), a.count("calibrate"));
  }
  throw std::logic_error("unknown tool");
}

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
  out += json_string(text);
  out += R"(}],"isError":false})";
  return out;
}

RpcOutcome run_tool(const ToolSpec& tool, MemoryEngine& engine, std::string_view server,
                    const nlohmann::json* arguments) {
  return run_handler(tool, server, arguments,
                     [&](const ToolArgs& args) { return call_operation(tool.id, engine, args); });
}

RpcOutcome run_handler(const ToolSpec& tool, std::string_view server, const nlohmann::json* arguments,
                       const std::function<std::string(const ToolArgs&)>& operation) {
  // prediction_report reads no arguments at all; the others read them first,
  // before the clock starts.
  ToolArgs args;
  if (tool.record != nullptr) {
    auto read = ToolArgs::read(*tool.record, arguments);
    if (!read.ok()) return RpcError{kInvalidParams, "failed to deserialize parameters: " + read.error().what()};
    args = std::move(read).value();
  }

  const Clock::time_point start = Clock::now();
  std::string text;
  std::optional<std::string> fault;
  try {
    text = operation(args);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  const std::string_view status = fault ? std::string_view("error") : metrics::status_of_tool_text(text);
  const std::uint64_t latency_ms = elapsed_ms(start, Clock::now());
  metrics::MetricsRegistry& registry = metrics::metrics();
  registry.record_request(server, tool.name, status, elapsed_seconds(start, Clock::now()));
  if (log::enabled(log::Level::kInfo, kLogTarget)) {
    log::info(kLogTarget, "tool call",
              {{"tool", tool.name}, {"status", status}, {"latency_ms", latency_ms}, {"server", server}});
  }
  if (fault) {
    log::error(kLogTarget, "tool call failed", {{"tool", tool.name}, {"error", *fault}});
    return RpcError{kInternalError, "internal error: " + *fault};
  }
  return tool_result_json(text);
}

}  // namespace quorvane::mcp
