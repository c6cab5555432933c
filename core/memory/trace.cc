// The backward and forward chain walks: the paths of the store's chain
// queries read back as chains.
#include "core/memory/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/store/memory_reads.h"
#include "core/store/store.h"

namespace quorvane::memory {
namespace {

// The confidence floor both forward walks pass to the store, used both as the per-edge minimum and
// as the minimum running product. The backward walk takes its floor from the caller instead.
constexpr double kForwardFloor = 0.3;

// Returns the string member `key`, or an empty string when it is missing or not a string. A
// malformed path element therefore yields empty ids instead of throwing.
std::string text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hop of one path element by the path keys; defaults for missing or mistyped members.
ChainHop hop_of(const nlohmann::json& o) {
  // `h` starts from the struct defaults (confidence 0.5, hop 0, edge_id 0, no polarity). An
  // element that is not an object keeps all of them.
  ChainHop h;
  if (!o.is_object()) return h;
  h.from_id = text_member(o, "from_id");
  h.to_id = text_member(o, "to_id");
  h.relation = text_member(o, "rel");
  if (auto it = o.find("pol"); it != o.end() && it->is_string()) h.polarity = it->get<std::string>();
  // Only a non-negative integer counts, so a negative or fractional hop leaves 0.
  if (auto it = o.find("hop"); it != o.end() && it->is_number_unsigned()) h.hop = it->get<std::uint64_t>();
  if (auto it = o.find("edge_id"); it != o.end()) {
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      // An unsigned value above INT64_MAX would wrap in the cast, so it is ignored and edge_id
      // stays 0. Negative integers arrive through the signed branch below.
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        h.edge_id = static_cast<std::int64_t>(v);
    } else if (it->is_number_integer()) {
      h.edge_id = it->get<std::int64_t>();
    }
  }
  // Any JSON number is accepted, so an integer 1 reads as 1.0.
  if (auto it = o.find("conf"); it != o.end() && it->is_number()) h.confidence = it->get<double>();
  return h;
}

// Turns the paths a chain query returned into chains, with the texts of
// their chunks read on `db`; queues every hop.
std::vector<Chain> chains_of(const store::CausalStore& store, store::Connection& db,
                             const std::vector<std::string>& paths) {
  std::vector<Chain> chains;
  std::vector<std::int64_t> ids;
  for (const std::string& text : paths) {
    // With exceptions off, malformed text parses to a discarded value, which is not an array. The
    // check below then skips it instead of throwing.
    nlohmann::json path = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!path.is_array()) continue;  // a path that does not parse is dropped
    Chain chain;
    double running = 1.0;
    for (const nlohmann::json& element : path) {
      ChainHop h = hop_of(element);
      // The to-text is read only after the from-text succeeds. If either read fails, both texts
      // stay empty, but the hop is still kept and the error is not returned.
      auto from = store::chunk_text_by_id(db, h.from_id);
      auto to = from.ok() ? store::chunk_text_by_id(db, h.to_id) : Result<std::string>(from.error());
      if (from.ok() && to.ok()) {
        h.from_text = std::move(*from);
        h.to_text = std::move(*to);
      }
      // Running product through this hop. For confidences 0.9, 0.6 and 0.9, the hops get 0.9, 0.54
      // and 0.486.
      running *= h.confidence;
      h.chain_confidence = running;
      // Every kept hop is queued, including those whose edge_id defaulted to 0. Paths dropped
      // above queue nothing.
      ids.push_back(h.edge_id);
      chain.push_back(std::move(h));
    }
    // An empty array yields no chain.
    if (!chain.empty()) chains.push_back(std::move(chain));
  }
  store.record_access(ids);
  return chains;
}

}  // namespace

// For example, 0 becomes 1 and 1,000,000,000 becomes kMaxChainDepth.
std::uint64_t clamp_chain_depth(std::uint64_t requested) {
  return std::clamp<std::uint64_t>(requested, 1, kMaxChainDepth);
}

// Callers pass the clamped depth and the raw request. For example, (10, 1000000000) gives
// "max_depth=10 (clamped from 1000000000)".
std::string depth_label(std::uint64_t used, std::uint64_t requested) {
  if (used == requested) return fmt::format("max_depth={}", used);
  return fmt::format("max_depth={} (clamped from {})", used, requested);
}

Result<std::vector<Chain>> trace_chains_backward(const store::CausalStore& store, std::string_view outcome,
                                                 std::uint64_t max_depth, double min_confidence) {
  // `c` stays checked out until return, so chunk texts are read on the same connection as the path
  // query.
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(std::vector<std::string> paths, store::backward_chain_paths(c.get(), outcome, min_confidence, max_depth));
  return chains_of(store, c.get(), paths);
}

Result<std::vector<Chain>> trace_chains_forward_matching(const store::CausalStore& store, std::string_view decision,
                                                         std::uint64_t max_depth) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(std::vector<std::string> paths,
            store::forward_chain_paths_matching(c.get(), decision, kForwardFloor, max_depth));
  return chains_of(store, c.get(), paths);
}

Result<std::vector<Chain>> trace_chains_forward_from(const store::CausalStore& store,
                                                     const std::vector<std::string>& decision_ids,
                                                     std::uint64_t max_depth) {
  // Returns before checking out a connection.
  if (decision_ids.empty()) return std::vector<Chain>{};
  // A decision named twice seeds the same chains once.
  std::vector<std::string> ids;
  for (const std::string& id : decision_ids) {
    // The linear search keeps first-seen order and costs quadratic time in the list length.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(std::vector<std::string> paths, store::forward_chain_paths_from(c.get(), ids, kForwardFloor, max_depth));
  return chains_of(store, c.get(), paths);
}

}  // namespace quorvane::memory
