/*
 * Finds a time phrase in a query and turns it into a window of Unix seconds. query_time_window
 * lower-cases the query and tries eleven rules in a fixed order, stopping at the first that
 * matches. convert then builds the window from the captured words: rolling spans use fixed unit
 * lengths, and calendar spans use std::chrono dates in UTC. The compiled patterns and their match
 * limits are built once in a process-wide object that every thread reads, while each call
 * allocates its own match data. Overflowing arithmetic, dates out of range or a match that hits a
 * limit give no window rather than a wrong one.
 */
#include "core/retrieval/temporal.h"

// pcre2.h requires this to be defined before inclusion; 8 selects the byte-oriented API that the
// UTF-8 query strings use.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "core/util/clock.h"
#include "core/util/log.h"
#include "core/util/parse_number.h"
#include "core/util/text.h"

namespace quorvane::retrieval {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year_month_day;

constexpr std::string_view kLogTarget = "quorvane::retrieval";
// Basis of every unit length and of the inclusive day end in whole_days (midnight plus 86,399).
constexpr std::int64_t kDaySeconds = 86'400;

// convert switches on these values; the order that decides which rule wins is kRules' order, not
// the enum's.
enum class Rule {
  kLastCount,       // "in the last 3 weeks"
  kPastFew,         // "past few days"
  kAgo,             // "2 days ago"
  kLastUnit,        // "last month" (calendar)
  kPastUnit,        // "past week" (rolling)
  kThisUnit,        // "this year" (calendar, up to now)
  kSinceYearStart,  // "since the start of the year"
  kSinceMonth,      // "since march"
  kInMonth,         // "in july"
  kYesterday,       // substring test, no pattern
  kWeekday,         // "on friday"
};

struct RuleSpec {
  Rule rule;
  const char* pattern;  // null for the substring rule
};

// Tried in this order on the lower-cased query; the first that matches decides.
// `\d`, `\s` and `\b` are Unicode-aware (PCRE2_UCP). In the "ago" rule the
// count's `\d+` may only start where a digit run starts: a match that starts
// inside a run implies one at the run's start, which is further left, so the
// result is the same, but a long digit run no longer costs quadratic time.
constexpr std::array<RuleSpec, 11> kRules = {{
    {Rule::kLastCount,
     R"((?:past|last|in the last|over the (?:last|past))\s+(\d+|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)\s+(day|week|month|year)s?)"},
    {Rule::kPastFew, R"(past few (day|week|month|year)s?)"},
    {Rule::kAgo,
     R"((a|an|(?<!\d)\d+|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)\s+(day|week|month|year)s?\s+ago)"},
    {Rule::kLastUnit, R"(\blast (day|week|month|year)\b)"},
    {Rule::kPastUnit, R"(\bpast (day|week|month|year)\b)"},
    {Rule::kThisUnit, R"(\bthis (day|week|month|year)\b)"},
    {Rule::kSinceYearStart, R"(since (?:the )?(?:start|beginning) of (?:the )?year)"},
    {Rule::kSinceMonth,
     R"(since (january|february|march|april|may|june|july|august|september|october|november|december))"},
    {Rule::kInMonth,
     R"(\b(?:in|during) (january|february|march|april|may|june|july|august|september|october|november|december)\b)"},
    {Rule::kYesterday, nullptr},
    {Rule::kWeekday, R"((?:last|on|this) (monday|tuesday|wednesday|thursday|friday|saturday|sunday))"},
}};

// Queries are outside input: bound the work of one match attempt. None of the
// patterns nests quantifiers, so real queries stay far below these.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKib = 8 * 1024;
// No pattern captures more than two groups. Match data and the groups array are sized kMaxGroups +
// 1 so that slot 0 holds the whole match.
constexpr std::uint32_t kMaxGroups = 2;

// The compiled patterns and the match context carrying the limits. Built once
// and never freed (queries may still run while the process exits); read-only
// afterwards, so matching threads share it freely.
class CompiledRules {
 public:
  // If the context or any pattern fails, ok_ stays false and every query gets no window. Patterns
  // compiled before the failure are kept but never used.
  CompiledRules() {
    context_ = pcre2_match_context_create(nullptr);
    if (context_ == nullptr) return;
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKib);
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      if (kRules[i].pattern == nullptr) continue;
      int error = 0;
      PCRE2_SIZE offset = 0;
      // PCRE2_UTF reads pattern and subject as UTF-8, and PCRE2_MATCH_INVALID_UTF lets a query
      // with invalid UTF-8 be searched instead of rejected. The substring rule's slot stays null
      // from the zero-initialised array.
      codes_[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern), PCRE2_ZERO_TERMINATED,
                                PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
      if (codes_[i] == nullptr) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error, message.data(), message.size());
        log::warn(kLogTarget, "time phrase pattern failed to compile",
                  {{"rule", static_cast<std::uint64_t>(i + 1)},
                   {"error", std::string(reinterpret_cast<const char*>(message.data()))},
                   {"offset", static_cast<std::uint64_t>(offset)}});
        return;
      }
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const pcre2_code* code(std::size_t rule) const { return codes_[rule]; }
  pcre2_match_context* context() const { return context_; }

 private:
  bool ok_ = false;
  pcre2_match_context* context_ = nullptr;
  // Indexed like kRules.
  std::array<pcre2_code*, kRules.size()> codes_{};
};

// The function-local static is initialised once, even under concurrent first calls. The object is
// deliberately leaked, so no destructor runs at exit.
const CompiledRules& compiled_rules() {
  static const CompiledRules* rules = new CompiledRules();
  return *rules;
}

// Lets MatchData free the per-call match block on every return path of query_time_window.
struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// kError (a limit hit or another match failure) is kept apart from kNoMatch so the caller can stop
// instead of trying later rules.
enum class MatchOutcome { kNoMatch, kMatch, kError };

// Runs one pattern over `text`; on a match fills `groups` (index 1..kMaxGroups).
MatchOutcome match_rule(const CompiledRules& rules, std::size_t rule, std::string_view text, pcre2_match_data* md,
                        std::array<std::string_view, kMaxGroups + 1>& groups) {
  // The subject length is passed explicitly, so `text` need not be NUL-terminated; matching starts
  // at offset 0 with no options.
  const int rc = pcre2_match(rules.code(rule), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md,
                             rules.context());
  if (rc == PCRE2_ERROR_NOMATCH) return MatchOutcome::kNoMatch;
  if (rc < 0) {
    log::debug(kLogTarget, "time phrase match gave up",
               {{"rule", static_cast<std::uint64_t>(rule + 1)}, {"code", static_cast<std::int64_t>(rc)}});
    return MatchOutcome::kError;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // rc is one more than the highest group that was set; pairs past it are stale.
  const auto set = static_cast<std::uint32_t>(rc);
  // Every slot is cleared first so that a group from an earlier rule cannot leak into this one.
  // For "2 days ago", rc is 3, giving groups[1] = "2" and groups[2] = "days". A group in an
  // untaken alternative reads PCRE2_UNSET and stays empty.
  for (std::uint32_t g = 0; g <= kMaxGroups; ++g) {
    groups[g] = {};
    if (g >= set || ov[2 * g] == PCRE2_UNSET) continue;
    groups[g] = text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
  return MatchOutcome::kMatch;
}

// ---- checked arithmetic -------------------------------------------------

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // The GCC/Clang builtin stores the wrapped result and returns true on overflow; this returns
  // nothing in that case.
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// [now - n*unit, now].
std::optional<TimeWindow> trailing_window(std::int64_t now, std::int64_t n, std::int64_t unit) {
  // Example: now = 1,000,000, n = 3, unit = 86,400 gives span 259,200 and window [740,800,
  // 1,000,000]. n = 0 gives [now, now].
  auto span = checked_mul(n, unit);
  if (!span) return std::nullopt;
  auto start = checked_sub(now, *span);
  if (!start) return std::nullopt;
  return TimeWindow{*start, now};
}

// [now - (n+1)*unit, now - n*unit].
std::optional<TimeWindow> ago_window(std::int64_t now, std::int64_t n, std::int64_t unit) {
  // Example: "2 days ago" gives n1 = 3 and the window [now - 259,200, now - 172,800], which is one
  // whole unit ending n units back.
  std::int64_t n1 = 0;
  if (__builtin_add_overflow(n, 1, &n1)) return std::nullopt;
  auto far = checked_mul(n1, unit);
  auto near = checked_mul(n, unit);
  if (!far || !near) return std::nullopt;
  auto start = checked_sub(now, *far);
  auto end = checked_sub(now, *near);
  if (!start || !end) return std::nullopt;
  return TimeWindow{*start, *end};
}

// ---- calendar -----------------------------------------------------------

// Calendar rules only work for times whose dates std::chrono can represent
// with room to step a year back or forward.
constexpr std::int64_t kMinCalendarNow =
    sys_seconds{sys_days{std::chrono::year{-30000} / 1 / 1}}.time_since_epoch().count();
// std::chrono::year holds about ±32,767, so ±30,000 leaves room for the year steps below. The
// upper bound is exclusive.
constexpr std::int64_t kMaxCalendarNow =
    sys_seconds{sys_days{std::chrono::year{30000} / 1 / 1}}.time_since_epoch().count();

struct Today {
  std::int64_t now;
  sys_days day;
  year_month_day date;
  // From iso_encoding (Monday 1 .. Sunday 7) minus 1, matching parse_weekday_name's numbering.
  unsigned weekday;  // Monday 0 .. Sunday 6
};

std::optional<Today> today_of(std::int64_t now) {
  if (now < kMinCalendarNow || now >= kMaxCalendarNow) return std::nullopt;
  // floor rounds a time before 1970 down to its own day; truncation would round it up to the next
  // day.
  const sys_days day = std::chrono::floor<days>(sys_seconds{std::chrono::seconds{now}});
  return Today{now, day, year_month_day{day}, std::chrono::weekday{day}.iso_encoding() - 1};
}

// Seconds at 00:00 UTC of d, since sys_days counts from the Unix epoch.
std::int64_t midnight(sys_days d) { return sys_seconds{d}.time_since_epoch().count(); }

// The end is inclusive, at 23:59:59 of `last`.
TimeWindow whole_days(sys_days first, sys_days last) { return {midnight(first), midnight(last) + kDaySeconds - 1}; }

std::optional<TimeWindow> last_calendar_unit(std::int64_t now, std::string_view unit) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  if (unit == "week") {
    // Weeks start on Monday. On a Wednesday, monday is two days back, and the window runs from the
    // Monday before at 00:00 to Sunday at 23:59:59.
    const sys_days monday = t->day - days{t->weekday};
    return TimeWindow{midnight(monday - days{7}), midnight(monday) - 1};
  }
  if (unit == "month") {
    const year_month_day first = t->date.year() / t->date.month() / 1;
    // The day is 1, so stepping a month back always gives a valid date; January steps to December
    // of the year before.
    const year_month_day previous_first = first - std::chrono::months{1};
    return whole_days(sys_days{previous_first}, sys_days{first} - days{1});
  }
  if (unit == "year") {
    const std::chrono::year y = t->date.year() - std::chrono::years{1};
    return whole_days(sys_days{y / 1 / 1}, sys_days{y / 12 / 31});
  }
  return std::nullopt;  // "last day" names no window
}

std::optional<TimeWindow> this_calendar_unit(std::int64_t now, std::string_view unit) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  // Windows of the current unit end at `now`, not at the unit's end.
  if (unit == "week") return TimeWindow{midnight(t->day - days{t->weekday}), now};
  if (unit == "month") return TimeWindow{midnight(sys_days{t->date.year() / t->date.month() / 1}), now};
  if (unit == "year") return TimeWindow{midnight(sys_days{t->date.year() / 1 / 1}), now};
  return std::nullopt;  // "this day" names no window
}

std::optional<TimeWindow> since_month(std::int64_t now, unsigned month) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  // Uses the month in the current year.
  return TimeWindow{midnight(sys_days{t->date.year() / std::chrono::month{month} / 1}), now};
}

std::optional<TimeWindow> whole_month(std::int64_t now, unsigned month) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  const std::chrono::year_month ym = t->date.year() / std::chrono::month{month};
  // ym / last yields the month's real last day, so February ends on the 28th or 29th.
  return whole_days(sys_days{ym / 1}, sys_days{ym / std::chrono::last});
}

std::optional<TimeWindow> yesterday(std::int64_t now) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  const sys_days d = t->day - days{1};
  return whole_days(d, d);
}

// The most recent past day with the given weekday, 1 to 7 days back.
std::optional<TimeWindow> past_weekday(std::int64_t now, unsigned target) {
  auto t = today_of(now);
  if (!t) return std::nullopt;
  // Example: on a Wednesday (2) asking for Monday (0), back = (2 + 7 - 0) % 7 = 2. Asking for
  // today's own weekday gives 0, which becomes 7, so the same weekday a week before is used.
  unsigned back = (t->weekday + 7 - target) % 7;
  if (back == 0) back = 7;
  const sys_days d = t->day - days{back};
  return whole_days(d, d);
}

// Each case re-parses the captured words; any that fail to parse give no window.
std::optional<TimeWindow> convert(Rule rule, const std::array<std::string_view, kMaxGroups + 1>& g, std::int64_t now) {
  switch (rule) {
    case Rule::kLastCount: {
      auto n = parse_count(g[1]);
      auto unit = parse_time_unit(g[2]);
      if (!n || !unit) return std::nullopt;
      return trailing_window(now, *n, unit->seconds);
    }
    case Rule::kPastFew: {
      auto unit = parse_time_unit(g[1]);
      if (!unit) return std::nullopt;
      // "Past few" counts as three units: "past few weeks" spans 1,814,400 seconds.
      return trailing_window(now, 3, unit->seconds);
    }
    case Rule::kAgo: {
      // "a day ago" and "an hour"-style articles count as one.
      auto n = (g[1] == "a" || g[1] == "an") ? std::optional<std::int64_t>(1) : parse_count(g[1]);
      auto unit = parse_time_unit(g[2]);
      if (!n || !unit) return std::nullopt;
      return ago_window(now, *n, unit->seconds);
    }
    case Rule::kLastUnit: {
      auto unit = parse_time_unit(g[1]);
      if (!unit) return std::nullopt;
      return last_calendar_unit(now, unit->name);
    }
    case Rule::kPastUnit: {
      auto unit = parse_time_unit(g[1]);
      if (!unit) return std::nullopt;
      // Rolling, unlike kLastUnit: "past month" is the last 2,592,000 seconds, not the previous
      // calendar month.
      return trailing_window(now, 1, unit->seconds);
    }
    case Rule::kThisUnit: {
      auto unit = parse_time_unit(g[1]);
      if (!unit) return std::nullopt;
      return this_calendar_unit(now, unit->name);
    }
    case Rule::kSinceYearStart: {
      auto t = today_of(now);
      if (!t) return std::nullopt;
      return TimeWindow{midnight(sys_days{t->date.year() / 1 / 1}), now};
    }
    case Rule::kSinceMonth: {
      auto m = parse_month_name(g[1]);
      if (!m) return std::nullopt;
      return since_month(now, *m);
    }
    case Rule::kInMonth: {
      auto m = parse_month_name(g[1]);
      if (!m) return std::nullopt;
      return whole_month(now, *m);
    }
    case Rule::kYesterday:
      return yesterday(now);
    case Rule::kWeekday: {
      auto d = parse_weekday_name(g[1]);
      if (!d) return std::nullopt;
      return past_weekday(now, *d);
    }
  }
  return std::nullopt;
}

template <class T, std::size_t N>
std::optional<T> lookup(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view text) {
  for (const auto& [name, value] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_count(std::string_view text) {
  // Digits are tried first and the number words after; a digit run too large for int64 yields
  // nothing, so that rule gives no window.
  if (auto value = parse_decimal_int64(text)) return value;
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 12> kWords = {{
      {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6},
      {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12},
  }};
  return lookup(kWords, text);
}

std::optional<TimeUnit> parse_time_unit(std::string_view text) {
  // Lengths are fixed, with a 30-day month and a 365-day year. The name is singular so the
  // calendar functions can compare it directly.
  static constexpr std::array<std::pair<std::string_view, TimeUnit>, 8> kUnits = {{
      {"day", {"day", kDaySeconds}},
      {"days", {"day", kDaySeconds}},
      {"week", {"week", 7 * kDaySeconds}},
      {"weeks", {"week", 7 * kDaySeconds}},
      {"month", {"month", 30 * kDaySeconds}},
      {"months", {"month", 30 * kDaySeconds}},
      {"year", {"year", 365 * kDaySeconds}},
      {"years", {"year", 365 * kDaySeconds}},
  }};
  return lookup(kUnits, text);
}

std::optional<unsigned> parse_month_name(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 12> kMonths = {{
      {"january", 1}, {"february", 2}, {"march", 3}, {"april", 4}, {"may", 5}, {"june", 6},
      {"july", 7}, {"august", 8}, {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
  }};
  return lookup(kMonths, text);
}

std::optional<unsigned> parse_weekday_name(std::string_view text) {
  // Monday is 0, matching Today::weekday.
  static constexpr std::array<std::pair<std::string_view, unsigned>, 7> kWeekdays = {{
      {"monday", 0}, {"tuesday", 1}, {"wednesday", 2}, {"thursday", 3},
      {"friday", 4}, {"saturday", 5}, {"sunday", 6},
  }};
  return lookup(kWeekdays, text);
}

std::optional<TimeWindow> query_time_window(std::string_view query) { return query_time_window(query, unix_now()); }

std::optional<TimeWindow> query_time_window(std::string_view query, std::int64_t now) {
  const CompiledRules& rules = compiled_rules();
  if (!rules.ok()) return std::nullopt;
  // The patterns are lower-case and matched case-sensitively, so the query is lower-cased first.
  const std::string text = to_lower(query);
  MatchData md(pcre2_match_data_create(kMaxGroups + 1, nullptr));
  if (!md) return std::nullopt;
  std::array<std::string_view, kMaxGroups + 1> groups;
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    const Rule rule = kRules[i].rule;
    // The substring test keeps its place in the order, so "2 days ago yesterday" takes the kAgo
    // window. It also matches "yesterday" inside a longer word.
    if (rule == Rule::kYesterday) {
      if (text.find("yesterday") != std::string::npos) return yesterday(now);
      continue;
    }
    switch (match_rule(rules, i, text, md.get(), groups)) {
      case MatchOutcome::kNoMatch:
        continue;
      case MatchOutcome::kError:
        return std::nullopt;  // could not tell whether the rule matches: no window rather than a guess
      case MatchOutcome::kMatch:
        // convert's result is returned even when it is empty, so a matched phrase whose window
        // cannot be built stops the search and later rules are not tried.
        return convert(rule, groups, now);
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::retrieval
