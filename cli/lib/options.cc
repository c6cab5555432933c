/*
 * Implements OptionReader. The declaration methods record value flags, boolean flags and one
 * positional rule. read walks the words once, trying value flags first, then boolean flags, then
 * the positional rule. The overloads that take a plain target wrap it in a callback that stores
 * the word, so every value goes through a TakeValue.
 */
#include "cli/lib/options.h"

#include <algorithm>

namespace quorvane::cli {

namespace {

constexpr std::string_view kDbWithoutPath = "--db requires a path";

// A taker that stores the word in `into`.
template <class T>
OptionReader::TakeValue store_in(T& into) {
  // Captures `into` by reference, so the target must outlive the reader; storing never fails.
  return [&into](const std::string& v) {
    into = v;
    return Status{};
  };
}

}  // namespace

OptionReader& OptionReader::value(std::string_view name, std::string_view missing, TakeValue take, Suffix suffix) {
  values_.push_back({std::string(name), std::string(missing), std::move(take), suffix});
  return *this;
}

OptionReader& OptionReader::value(std::string_view name, std::string_view missing, std::optional<std::string>& into,
                                  Suffix suffix) {
  return value(name, missing, store_in(into), suffix);
}

OptionReader& OptionReader::value(std::string_view name, std::string_view missing, std::string& into,
                                  Suffix suffix) {
  return value(name, missing, store_in(into), suffix);
}

OptionReader& OptionReader::db(std::optional<std::string>& into, Suffix suffix) {
  return value("--db", kDbWithoutPath, into, suffix);
}

OptionReader& OptionReader::flag(std::string_view name, bool& into, bool set_to) {
  flags_.push_back({std::string(name), &into, set_to});
  return *this;
}

OptionReader& OptionReader::positionals(TakeValue take, std::size_t max, std::string_view extra) {
  // Each call replaces any earlier positional setup rather than adding to it.
  takes_positionals_ = true;
  positional_ = std::move(take);
  max_positionals_ = max;
  extra_ = extra;
  return *this;
}

OptionReader& OptionReader::positionals(std::vector<std::string>& into) {
  return positionals([&into](const std::string& w) {
    into.push_back(w);
    return Status{};
  });
}

OptionReader& OptionReader::positional(std::optional<std::string>& into, std::string_view extra) {
  return positionals(store_in(into), 1, extra);
}

Status OptionReader::read(const std::vector<std::string>& words) const {
  std::size_t positionals = 0;
  // Value flags are searched before boolean flags, so a name declared as both acts as a value
  // flag.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const auto value = std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return v.name == w; });
    if (value != values_.end()) {
      if (i + 1 >= words.size()) {
        // With kPlain the declared text stands alone; with kWith the reader's suffix is appended,
        // giving for example "--db requires a path\nUsage: x".
        return value->suffix == Suffix::kWith ? own_error(value->missing) : Error(value->missing);
      }
      // The pre-increment consumes the value word, so it is never also read as a flag or a
      // positional: "--n --n" hands "--n" to the callback.
      QV_TRY(value->take(words[++i]));
      continue;
    }
    const auto flag = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == w; });
    if (flag != flags_.end()) {
      *flag->into = flag->set_to;
      continue;
    }
    // no_positionals sets takes_positionals_ with a maximum of zero. A plain word therefore
    // reaches the limit check below and gives extra_ + word, and the null callback is never
    // called.
    if (!takes_positionals_ || (w.starts_with("--") && !dashed_positionals_)) {
      return own_error("unknown flag: " + w);
    }
    // A positional past the limit gives extra_ + word with the suffix, for example "unexpected
    // extra argument: b\nUsage: x".
    if (positionals == max_positionals_) return own_error(extra_ + w);
    ++positionals;
    QV_TRY(positional_(w));
  }
  return {};
}

}  // namespace quorvane::cli
