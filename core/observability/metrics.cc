/*
 * Process-wide counters and histograms, each family held in a hash map keyed by its label values
 * inside one Data block behind one mutex. A recorder hashes its labels into a KeyView before
 * locking, then looks the entry up without allocating. It copies the label strings into an owned
 * Key only when the entry is new. snapshot() copies every family under the lock and sorts the
 * copies after releasing it, so readers hold the mutex for no longer than the copy.
 */
#include "core/observability/metrics.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/util/clock.h"

namespace quorvane::metrics {
namespace {

// Map keys carry their hash, computed from the label views before the mutex
// is taken; a lookup of an existing entry then allocates nothing.
template <std::size_t N>
struct Key {
  // Owned label strings; `hash` must equal the value make_view computed for the same parts,
  // because KeyHash returns it unchanged.
  std::array<std::string, N> parts;
  std::size_t hash;
};
template <std::size_t N>
struct KeyView {
  std::array<std::string_view, N> parts;
  std::size_t hash;
};

template <std::size_t N>
KeyView<N> make_view(std::array<std::string_view, N> parts) {
  std::size_t h = 0;
  // Each part's hash is folded into the running value before mixing, so label order matters:
  // ("a","b") and ("b","a") normally land on different hashes.
  for (auto p : parts) h = (h ^ std::hash<std::string_view>{}(p)) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
  return KeyView<N>{parts, h};
}

template <std::size_t N>
Key<N> own(const KeyView<N>& v) {
  Key<N> k{{}, v.hash};
  for (std::size_t i = 0; i < N; ++i) k.parts[i] = std::string(v.parts[i]);
  return k;
}

template <std::size_t N>
struct KeyHash {
  using is_transparent = void;
  // Both overloads return the stored hash, so a Key and a KeyView with equal parts always hash the
  // same, as heterogeneous lookup requires.
  std::size_t operator()(const Key<N>& k) const { return k.hash; }
  std::size_t operator()(const KeyView<N>& k) const { return k.hash; }
};

template <std::size_t N>
struct KeyEq {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    // Unequal hashes reject cheaply; only equal hashes go on to the part-by-part comparison.
    if (a.hash != b.hash) return false;
    for (std::size_t i = 0; i < N; ++i) {
      // Converting to string_view lets one template compare Key against Key, Key against KeyView,
      // or view against view.
      if (std::string_view(a.parts[i]) != std::string_view(b.parts[i])) return false;
    }
    return true;
  }
};

template <std::size_t N, class V>
using LabelMap = std::unordered_map<Key<N>, V, KeyHash<N>, KeyEq<N>>;

// The entry under `view`, created from `make` when missing.
template <std::size_t N, class V, class Make>
V& entry(LabelMap<N, V>& map, const KeyView<N>& view, Make&& make) {
  // The transparent hash and equality let find() take the view directly; only a miss pays for
  // own() copying the strings.
  auto it = map.find(view);
  if (it != map.end()) return it->second;
  return map.emplace(own(view), make()).first->second;
}

}  // namespace

Histogram Histogram::with_bounds(std::span<const double> bounds) {
  Histogram h;
  // One count per bound plus an overflow bucket; with the six activated-node bounds that is seven
  // entries.
  h.buckets.assign(bounds.size() + 1, 0);
  return h;
}

void Histogram::observe(double value, std::span<const double> bounds) {
  // First bound >= value; values above every bound (and NaN) go to overflow.
  std::size_t i = 0;
  while (i < bounds.size() && !(value <= bounds[i])) ++i;
  ++buckets[i];
  sum += value;
  ++count;
}

std::vector<std::uint64_t> Histogram::cumulative() const {
  std::vector<std::uint64_t> out(buckets.size());
  std::uint64_t running = 0;
  // Turns per-bucket counts into running totals, e.g. {1,0,2} becomes {1,1,3}, whose last entry
  // equals count.
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    running += buckets[i];
    out[i] = running;
  }
  return out;
}

struct MetricsRegistry::Data {
  mutable std::mutex mu;
  LabelMap<3, std::uint64_t> requests_total;
  LabelMap<2, Histogram> request_duration_seconds;
  LabelMap<1, std::uint64_t> recall_seeds_total;
  Histogram recall_activated_nodes = Histogram::with_bounds(kActivatedNodesBuckets);
  LabelMap<2, std::uint64_t> recall_results_total;
  std::uint64_t recall_audit_errors_total = 0;
};

MetricsRegistry::MetricsRegistry() : start_time_(unix_now()), data_(std::make_unique<Data>()) {}
MetricsRegistry::~MetricsRegistry() = default;

void MetricsRegistry::record_request(std::string_view server, std::string_view tool, std::string_view status,
                                     double seconds) {
  // Both keys are hashed before the lock, keeping string hashing out of the critical section.
  auto count_key = make_view<3>({server, tool, status});
  auto hist_key = make_view<2>({server, tool});
  std::lock_guard lock(data_->mu);
  ++entry(data_->requests_total, count_key, [] { return std::uint64_t{0}; });
  entry(data_->request_duration_seconds, hist_key, [] {
    return Histogram::with_bounds(kRequestDurationBuckets);
  }).observe(seconds, kRequestDurationBuckets);
}

void MetricsRegistry::record_recall_seeds(std::string_view source, std::uint64_t n) {
  auto key = make_view<1>({source});
  std::lock_guard lock(data_->mu);
  // The entry is created even when `n` is 0, so a source appears in snapshots with value 0.
  entry(data_->recall_seeds_total, key, [] { return std::uint64_t{0}; }) += n;
}

void MetricsRegistry::record_recall_results(std::string_view layer, std::string_view source) {
  auto key = make_view<2>({layer, source});
  std::lock_guard lock(data_->mu);
  ++entry(data_->recall_results_total, key, [] { return std::uint64_t{0}; });
}

void MetricsRegistry::observe_activated_nodes(std::uint64_t n) {
  std::lock_guard lock(data_->mu);
  data_->recall_activated_nodes.observe(static_cast<double>(n), kActivatedNodesBuckets);
}

void MetricsRegistry::record_audit_error() {
  std::lock_guard lock(data_->mu);
  ++data_->recall_audit_errors_total;
}

MetricsSnapshot MetricsRegistry::snapshot() const {
  MetricsSnapshot s;
  s.start_time = start_time_;
  {
    std::lock_guard lock(data_->mu);
    for (const auto& [k, v] : data_->requests_total) {
      s.requests_total.push_back({k.parts[0], k.parts[1], k.parts[2], v});
    }
    for (const auto& [k, v] : data_->request_duration_seconds) {
      s.request_duration_seconds.push_back({k.parts[0], k.parts[1], v});
    }
    for (const auto& [k, v] : data_->recall_seeds_total) s.recall_seeds_total.push_back({k.parts[0], v});
    s.recall_activated_nodes = data_->recall_activated_nodes;
    for (const auto& [k, v] : data_->recall_results_total) {
      s.recall_results_total.push_back({k.parts[0], k.parts[1], v});
    }
    s.recall_audit_errors_total = data_->recall_audit_errors_total;
  }
  std::sort(s.requests_total.begin(), s.requests_total.end(), [](const auto& a, const auto& b) {
    return std::tie(a.server, a.tool, a.status) < std::tie(b.server, b.tool, b.status);
  });
  std::sort(s.request_duration_seconds.begin(), s.request_duration_seconds.end(),
            [](const auto& a, const auto& b) { return std::tie(a.server, a.tool) < std::tie(b.server, b.tool); });
  std::sort(s.recall_seeds_total.begin(), s.recall_seeds_total.end(),
            [](const auto& a, const auto& b) { return a.source < b.source; });
  std::sort(s.recall_results_total.begin(), s.recall_results_total.end(),
            [](const auto& a, const auto& b) { return std::tie(a.layer, a.source) < std::tie(b.layer, b.source); });
  return s;
}

MetricsRegistry& metrics() {
  // The pointer is never deleted, so the registry's destructor never runs and recorders stay
  // usable for the life of the process.
  static MetricsRegistry* registry = new MetricsRegistry();  // lives until the process ends
  return *registry;
}

std::string_view status_of_tool_text(std::string_view text) {
  // A plain byte-prefix test: an empty text, or one with anything before the marker, counts as
  // "ok".
  return text.starts_with("\xE2\x9D\x8C") ? "error" : "ok";  // U+274C
}

}  // namespace quorvane::metrics
