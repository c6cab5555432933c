// The `novelty` command: how surprising an outcome is against what the
// memory graph (or the chat model as a world model) expected from the
// decision, and whether it is worth recording. Reads only.
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/lib/runtime.h"
#include "core/hippocampus/load.h"
#include "core/llm/chat.h"
#include "core/memory/open_memory.h"
#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// Returned when there are not exactly two positional words.
constexpr std::string_view kUsage =
    "Usage: quorvane novelty <decision> <actual> [--mode entropy|prediction_gap|hybrid] [--db <PATH>]";

// Caps on the graph's positive nodes, kept as predictions, and negative nodes, kept as warnings.
constexpr std::size_t kMaxPredicted = 5;
constexpr std::size_t kMaxWarnings = 3;

// Any --mode value that is not recognised falls back to kEntropy rather than failing.
enum class Mode { kEntropy, kPredictionGap, kHybrid };

// One scoring of an outcome. surprise is 1 minus the Jaccard similarity of the expected and actual
// texts, and record is set when surprise is above 0.5.
struct NoveltyResult {
  std::vector<std::string> predicted;
  std::vector<std::string> warnings;
  float surprise = 0.0f;
  bool record = false;
};

// Inclusive band. In hybrid mode it decides whether the chat model is asked, and it also adds the
// "(borderline)" mark to the printout.
bool borderline(float s) { return s >= 0.4f && s <= 0.7f; }

// A similarity of 0.4 gives surprise 0.6: recorded and borderline. A similarity of 0.8 gives 0.2:
// skipped and not borderline.
NoveltyResult scored(NoveltyResult r, std::string_view expected, std::string_view actual) {
  r.surprise = 1.0f - jaccard_similarity(expected, actual);
  r.record = r.surprise > 0.5f;
  return r;
}

// The world-model step: the chat model's one-sentence prediction in place of
// the graph's, when a model is configured and answers.
NoveltyResult predict_outcome(const NoveltyResult& entropy, std::string_view decision, std::string_view actual,
                              Runtime& runtime) {
  const auto config = LlmConfig::from_env();
  // With no model configured, the graph-based result is returned unchanged.
  if (!config) return entropy;
  const std::string user = fmt::format("Decision/action: \"{}\"\nPredict the most likely outcome:", decision);
  auto prediction = runtime.block_on([&] {
    return llm::cli_chat_request(llm::http_timeout_secs(), *config,
                                 "You are a world-model simulator. Given a decision or action, predict the single "
                                 "most likely concrete outcome in one short sentence. Output ONLY the predicted "
                                 "outcome — no preamble, no hedging.",
                                 user, 80, 0.0f);
  });
  // A failed request also falls back to the graph-based result, without any message.
  if (!prediction.ok()) return entropy;
  // The copy keeps the graph's warnings. The prediction list is replaced only by a non-empty
  // answer, but the answer, even an empty one, is what gets scored against the actual outcome.
  NoveltyResult r = entropy;
  if (!prediction->empty()) r.predicted = {*prediction};
  return scored(std::move(r), *prediction, actual);
}

std::string join(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, " | ")); }

}  // namespace

Status cmd_novelty(const CommandArgs& args) {
  std::optional<std::string> db;
  Mode mode = Mode::kEntropy;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--db") {
      // A trailing --db with no value leaves db empty, so the default path is used. Unlike --mode,
      // this is not an error.
      db = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
    } else if (w == "--mode") {
      if (i + 1 >= args.size()) return Error("--mode needs a value");
      // Trimmed and lowercased first, so " Gap " selects the prediction-gap mode.
      const std::string v = to_lower(trim(args[++i]));
      mode = (v == "prediction_gap" || v == "prediction-gap" || v == "gap") ? Mode::kPredictionGap
             : v == "hybrid"                                               ? Mode::kHybrid
                                                                           : Mode::kEntropy;
    } else if (w.starts_with("--")) {
      return Error(fmt::format("unknown flag: {}", w));
    } else {
      positional.push_back(w);
    }
  }
  if (positional.size() != 2) return Error(std::string(kUsage));
  const std::string& decision = positional[0];
  const std::string& actual = positional[1];

  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db ? *db : memory::default_db_path()));
  QV_ASSIGN(hippocampus::LoadedGraph loaded, hippocampus::load_activation_graph(store));
  // The runtime is created in every mode, even when no model call will follow.
  QV_ASSIGN(auto runtime, Runtime::create());

  NoveltyResult entropy;
  // When the decision seeds no node, nothing is predicted and the expected text is empty.
  const auto seeds = loaded.graph.seed_nodes(decision, std::nullopt);
  if (!seeds.empty()) {
    for (const auto& node : loaded.graph.spread_activation(seeds, hippocampus::kForward, false)) {
      // Nodes are taken in the order spread_activation returns them. Positive ones fill the
      // predictions, negative ones the warnings, and nodes at exactly zero are ignored.
      if (node.activation > 0.0f && entropy.predicted.size() < kMaxPredicted) entropy.predicted.push_back(node.text);
      if (node.activation < 0.0f && entropy.warnings.size() < kMaxWarnings) entropy.warnings.push_back(node.text);
    }
  }
  // The predictions joined with spaces form the text scored against the actual outcome.
  const std::string expected = fmt::format("{}", fmt::join(entropy.predicted, " "));
  entropy = scored(std::move(entropy), expected, actual);

  NoveltyResult result = entropy;
  std::string_view label = "entropy";
  // prediction_gap always asks the model. Hybrid asks it only when the graph's surprise falls in
  // the borderline band.
  if (mode == Mode::kPredictionGap) {
    label = "prediction_gap";
    result = predict_outcome(entropy, decision, actual, *runtime);
  } else if (mode == Mode::kHybrid) {
    label = "hybrid";
    if (borderline(entropy.surprise)) result = predict_outcome(entropy, decision, actual, *runtime);
  }

  fmt::print("=== Novelty gate ({}) ===\n", label);
  fmt::print("decision: \"{}\"\n", decision);
  fmt::print("actual:   \"{}\"\n", actual);
  // The borderline mark is judged on the final surprise, which may come from the model.
  fmt::print("surprise: {:.2f} {} — {}\n", result.surprise, borderline(result.surprise) ? "(borderline)" : "",
             result.record ? "RECORD" : "skip");
  if (!result.predicted.empty()) fmt::print("predicted: {}\n", join(result.predicted));
  if (!result.warnings.empty()) fmt::print("warnings:  {}\n", join(result.warnings));
  return ok_status();
}

}  // namespace quorvane::cli
