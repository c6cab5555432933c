/*
 * Maps a free-text query to a QueryIntent by searching its lower-cased form for keyword
 * substrings, one group at a time; the first group that matches wins, so a query holding both a
 * causal and a factual cue comes out causal.
 */
#include "core/memory/query_intent.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/util/text.h"

namespace quorvane::memory {
namespace {

// Matched as raw substrings with no word boundaries, so "cause" also hits "because" and
// "becauseof".
constexpr std::array<std::string_view, 19> kCausal = {
    "为什么", "为何",     "因为",     "导致",   "造成",   "引发",   "根因",
    "根因是", "why",      "because",  "caused", "cause",  "root cause",
    "lesson", "教训",     "失败原因", "什么原因", "how did", "怎么回事",
};

constexpr std::array<std::string_view, 21> kFactual = {
    "是什么",   "什么是",   "what is", "what's",   "what are", "preference", "偏好",
    "喜欢什么", "配置",     "config",  "技术栈",   "tech stack", "用的什么", "使用什么",
    "哪个版本", "who is",   "谁",      "哪台",     "多少",     "how many",   "how much",
};

constexpr std::array<std::string_view, 6> kDirectory = {
    "目录", "recent decisions", "recent lessons", "最近的决定", "decision list", "list of",
};

constexpr std::array<std::string_view, 8> kChain = {
    "链路", "链条", "链式", "连锁反应", "multi-hop", "chain", "trace", "连锁",
};

constexpr std::array<std::string_view, 16> kTemporal = {
    "yesterday", "today", "last week", "last month", "last year", "前天",     "昨天", "上周",
    "上个月",    "去年",  "今年",      "之前",       "以前",      "when",     "什么时候", "何时",
};

// N is deduced, so each keyword array keeps its own length; the result is true as soon as any
// keyword occurs anywhere in text.
template <std::size_t N>
bool mentions(std::string_view text, const std::array<std::string_view, N>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

// A date-like query: an ASCII digit and a date separator anywhere.
bool looks_dated(std::string_view text) {
  // Only ASCII digits count: "top 5 results" has a digit but no separator and stays general, while
  // "rollout-plan" has a separator but no digit.
  const bool digit = std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digit && (text.find('-') != std::string_view::npos || text.find('/') != std::string_view::npos ||
                   text.find("年") != std::string_view::npos);
}

}  // namespace

QueryIntent classify_query_intent(std::string_view query) {
  // The keyword lists are all lower case, so upper-case queries such as "WHY DID IT BREAK" only
  // match after this step.
  const std::string q = to_lower(query);
  if (mentions(q, kCausal)) return QueryIntent::kCausal;
  if (mentions(q, kFactual)) return QueryIntent::kFactual;
  if (mentions(q, kDirectory)) return QueryIntent::kDirectory;
  if (mentions(q, kChain)) return QueryIntent::kChain;
  // Checked after chain, so "trace yesterday's outage" comes out as chain, not factual.
  if (mentions(q, kTemporal) || looks_dated(q)) return QueryIntent::kFactual;
  return QueryIntent::kGeneral;
}

}  // namespace quorvane::memory
