// Tokenizer throughput on ~1 MB of memory texts that mix English prose,
// code identifiers and CJK, tokenized one text at a time as writes and
// queries do.
#include "core/text/tokenizer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
namespace {

// The corpus builder stops once the total reaches this 1 MiB (1,048,576 bytes), so the real size
// overshoots by at most the last text.
constexpr std::size_t kCorpusBytes = 1 << 20;

// Some words carry an attached apostrophe, comma or full stop, and a few are capitalised.
constexpr std::array<std::string_view, 24> kEnglish = {
    "the",    "deploy", "failed", "because", "Redis",   "was",     "down",  "after", "Bob's", "migration",
    "on",     "Monday", "and",    "we",      "rolled",  "back",    "cache", "hit",   "rate",  "dropped",
    "to",     "zero,",  "so",     "Postgres."};
constexpr std::array<std::string_view, 16> kCode = {
    "parseJSONResponse()", "user_id",      "getV2Name",  "src/store/sqlite.cc:142", "XMLParser",
    "k8s",                 "retryCount=3", "isOK",       "std::vector<std::string>", "HTTP_TIMEOUT",
    "fetchUserProfile",    "0x7fff",       "iPhone",     "config.json",              "--no-verify",
    "onConnectionClosed"};
constexpr std::array<std::string_view, 10> kCjk = {
    "日本語テキスト", "データベース", "接続が切れた", "キャッシュ", "再起動しました",
    "缓存失效",       "部署失败",     "배포 실패",     "naïve café", "Ünïcode"};

// A deterministic corpus of texts of 80 to 400 bytes: mostly English with
// code tokens sprinkled in, and every fifth text mostly CJK.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A fixed start state and a fixed 64-bit linear congruential step make the corpus identical on
    // every run; next keeps the top bits (state >> 33) and reduces them modulo bound, giving 0 to
    // bound-1.
    auto next = [&state](std::uint64_t bound) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return (state >> 33) % bound;
    };
    std::size_t total = 0;
    while (total < kCorpusBytes) {
      // Texts 4, 9, 14, ... (every fifth, counted from 0) are the CJK-heavy ones.
      const bool cjk_text = out.size() % 5 == 4;
      // Targets run from 80 to 399 bytes; the loop stops only after passing the target, so a text
      // can end up to one word longer.
      const std::size_t target = 80 + next(320);
      std::string text;
      while (text.size() < target) {
        const std::uint64_t pick = next(10);
        std::string_view word;
        // With pick in 0..9, a CJK-heavy text takes CJK for 0-5, English for 6-7 and code for 8-9
        // (60/20/20%); any other text takes CJK only for 0, English for 1-7 and code for 8-9
        // (10/70/20%).
        if (cjk_text ? pick < 6 : pick < 1) {
          word = kCjk[next(kCjk.size())];
        } else if (pick < 8) {
          word = kEnglish[next(kEnglish.size())];
        } else {
          word = kCode[next(kCode.size())];
        }
        if (!text.empty()) text += ' ';
        text += word;
      }
      total += text.size();
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

std::int64_t corpus_bytes() {
  std::int64_t n = 0;
  for (const std::string& t : corpus()) n += static_cast<std::int64_t>(t.size());
  return n;
}

void BM_Tokenize(benchmark::State& state) {
  const bool split_camel_case = state.range(0) != 0;
  const auto& texts = corpus();
  // Summed over all iterations and divided by their count below; the max with 1 avoids a division
  // by zero.
  std::size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto out = tokenize(t, split_camel_case);
      tokens += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Every iteration tokenizes the whole corpus, so bytes processed is iterations times the corpus
  // size.
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.counters["tokens/iter"] =
      static_cast<double>(tokens) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_Tokenize)->ArgName("camel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TokenizeQueryTerms(benchmark::State& state) {
  const auto& texts = corpus();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto out = tokenize_query_terms(t);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_TokenizeQueryTerms)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
