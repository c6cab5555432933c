// The trap world's loop guard: one per task, it refuses a command repeated
// for the third time in a row (and every further repetition until another
// command comes). Commands are compared by a normalized key. Not
// thread-safe; each task owns its guard.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quorvane::cli::evals {

// The loop key of a command: its words (split at runs of Unicode white
// space) without the leading words that contain "=" and do not begin with
// "-" (environment assignments), joined with one blank. "" when no word is
// left.
std::string normalize_shell_command(std::string_view command);

class LoopGuard {
 public:
  static constexpr std::size_t kWindow = 4;

  // Records `command` and answers true when it must be blocked: its key
  // equals the previous command's key and has now come at least 3 times in
  // a row.
  bool check(std::string_view command);

  std::uint64_t repeats() const { return repeats_; }
  const std::deque<std::string>& history() const { return history_; }

 private:
  std::deque<std::string> history_;  // recent keys, oldest first, at most kWindow
  std::uint64_t repeats_ = 0;        // how often in a row the last key came
};

}  // namespace quorvane::cli::evals
