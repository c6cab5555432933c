// The scenario of bench-compaction: six planted episodes (a decision, its
// outcome, and one causal and one factual question about them), the filler
// lines around them, the two prompts, and the seeded session log of one
// compaction depth. Static data and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli::evals {

struct CompactionEpisode {
  std::string_view decision;
  std::string_view outcome;
  std::string_view tag;      // task tag of the stored lesson
  std::string_view subject;  // versioned subject; keyword of the store lookup
  std::string_view causal_question;
  std::string_view causal_keyword;
  std::string_view factual_question;
  std::string_view factual_answer;
};

// The six episodes in their fixed order.
std::span<const CompactionEpisode> compaction_episodes();

// The eight filler lines, without line feeds.
std::span<const std::string_view> compaction_filler_lines();

// Most episodes a log holds.
inline constexpr std::uint64_t kMaxCompactionRounds = 6;

// System prompt of each compaction (ends with a line feed).
extern const std::string_view kCompactionPrompt;
// System prompt of each question (one line, no line feed).
extern const std::string_view kAnswerPrompt;

struct SessionLog {
  std::string text;
  std::vector<const CompactionEpisode*> planted;  // in log order
};

// The session log of depth `depth`: SplitMix64 started at seed + depth
// (wrapping) shuffles the episode order, then each of `rounds` slots
// (rounds <= 6) gets 2 or 3 drawn filler lines and the line of the next
// episode of that order.
SessionLog build_session_log(std::uint64_t seed, std::uint64_t depth, std::uint64_t rounds);

}  // namespace quorvane::cli::evals
