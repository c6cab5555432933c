/*
 * Turns a shell command into a loop key and tracks how many times in a row the same key arrives.
 * normalize_shell_command splits the text at Unicode white space through split_words and drops
 * leading assignment words. LoopGuard::check compares each new key only with the last key in
 * history_, and reports a block from the third consecutive equal key onward.
 */
#include "cli/evals/loop_guard.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace quorvane::cli::evals {
namespace {

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < len) {
    const std::size_t at = i;
    UChar32 c;
    // ASCII bytes are taken as they are. Other bytes are decoded with ICU from a window of at most
    // four bytes, so ICU's int32_t index stays small however long the text is.
    if (s[i] < 0x80) {
      c = s[i++];
    } else {
      const auto window = static_cast<std::int32_t>(len - i < 4 ? len - i : 4);
      std::int32_t step = 0;
      U8_NEXT(s + i, step, window, c);
      i += static_cast<std::size_t>(step);
    }
    // An invalid sequence decodes to a negative c, which counts as a non-space, so it becomes part
    // of a word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && in_word) {
      words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  }
  // A word that runs to the end of the text has no space after it, so it is added here.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace

std::string normalize_shell_command(std::string_view command) {
  const std::vector<std::string_view> words = split_words(command);
  std::size_t first = 0;
  // Example: "A=1 B=2 make X=3" skips A=1 and B=2, stops at make, and so keeps X=3 in the key.
  while (first < words.size() && words[first].find('=') != std::string_view::npos &&
         !words[first].starts_with('-')) {
    ++first;
  }
  std::string key;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (i > first) key += ' ';
    key += words[i];
  }
  return key;
}

bool LoopGuard::check(std::string_view command) {
  std::string key = normalize_shell_command(command);
  // Only the most recent key is compared: in "ls ls pwd ls ls" the pwd resets the run, so the
  // count never reaches 3.
  if (!history_.empty() && history_.back() == key) {
    ++repeats_;
    return repeats_ >= 3;
  }
  history_.push_back(std::move(key));
  // History is capped at kWindow entries, but check itself reads only back().
  if (history_.size() > kWindow) history_.pop_front();
  repeats_ = 1;
  return false;
}

}  // namespace quorvane::cli::evals
