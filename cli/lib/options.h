// OptionReader: reads a command's words (the arguments after its name) left
// to right against the flags it declares.
//
// - A value flag takes the next word as its value, whatever it is (a later
//   occurrence is read again, so the last one wins for plain stores); as the
//   last word it is the error given at its declaration.
// - A boolean flag sets its target.
// - Any other word starting with "--" is "unknown flag: {word}" (unless the
//   command reads such words as positionals too). Any other word is a
//   positional when the command takes positionals (up to `max`; the next
//   one is `extra` + the word), and "unknown flag: {word}" when it takes
//   none.
// - The reader's own errors (missing value, unknown flag, extra word) end
//   with the command's error suffix (usually "\n" + its usage line) unless a
//   value flag was declared plain. Errors of the callbacks are returned as
//   they are; reading stops at the first error.
//
// A reader holds references to its targets: use it within their lifetime.
// Not thread-safe; build one per call.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace quorvane::cli {

class OptionReader {
 public:
  using TakeValue = std::function<Status(const std::string&)>;

  // Whether a missing value's error ends with the error suffix.
  enum class Suffix { kWith, kPlain };

  explicit OptionReader(std::string error_suffix = {}) : suffix_(std::move(error_suffix)) {}

  // A flag with a value; `missing` is the error when it is the last word.
  OptionReader& value(std::string_view name, std::string_view missing, TakeValue take, Suffix suffix = Suffix::kWith);
  OptionReader& value(std::string_view name, std::string_view missing, std::optional<std::string>& into,
                      Suffix suffix = Suffix::kWith);
  OptionReader& value(std::string_view name, std::string_view missing, std::string& into,
                      Suffix suffix = Suffix::kWith);
  // "--db" with its path; "--db requires a path" as the last word.
  OptionReader& db(std::optional<std::string>& into, Suffix suffix = Suffix::kWith);

  // A flag without a value: sets `into` to `set_to`.
  OptionReader& flag(std::string_view name, bool& into, bool set_to = true);

  // Positionals, each handed to `take` in order; past `max` of them, the
  // next is the error `extra` + word.
  OptionReader& positionals(TakeValue take, std::size_t max = kAny,
                            std::string_view extra = "unexpected extra argument: ");
  OptionReader& positionals(std::vector<std::string>& into);
  OptionReader& positional(std::optional<std::string>& into, std::string_view extra = "unexpected extra argument: ");
  // No positionals, but a word not starting with "--" is `extra` + word
  // rather than an unknown flag.
  OptionReader& no_positionals(std::string_view extra) { return positionals(nullptr, 0, extra); }
  // Undeclared words starting with "--" are positionals too.
  OptionReader& dashed_words_are_positionals() {
    dashed_positionals_ = true;
    return *this;
  }

  Status read(const std::vector<std::string>& words) const;

  static constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

 private:
  struct Value {
    std::string name;
    std::string missing;
    TakeValue take;
    Suffix suffix;
  };
  struct Flag {
    std::string name;
    bool* into;
    bool set_to;
  };
  Error own_error(std::string text) const { return Error(text + suffix_); }

  std::string suffix_;
  std::vector<Value> values_;
  std::vector<Flag> flags_;
  bool takes_positionals_ = false;
  TakeValue positional_;
  std::size_t max_positionals_ = 0;
  std::string extra_;
  bool dashed_positionals_ = false;
};

}  // namespace quorvane::cli
