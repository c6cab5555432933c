// Structured logging: events with a level, a target (module path such as
// "quorvane::memory"), a message and named fields, written to stderr.
//
// Nothing is written until `install` has been called (the command-line entry
// does it once per process); events emitted before are dropped. Safe to use
// from any thread: each event is formatted completely and written in one piece.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::log {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

struct Field {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
  Field(std::string_view n, I v) : name(n) {
    if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
    else value = static_cast<std::uint64_t>(v);
  }
  std::string_view name;
  Value value;
};

// A level filter: a default level plus per-target levels ("warn,quorvane_cli::tenant=info").
// A directive's target matches the event's target and every module path below it.
class Filter {
 public:
  // The filter for an unset variable: everything at warn and above.
  static Filter default_filter();
  // Parses a comma-separated directive list; nullopt when any piece fails to parse.
  // An empty text gives a filter with no directives, which lets nothing through.
  static std::optional<Filter> parse(std::string_view spec);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: applies to every target
    Level level;
  };
  std::vector<Directive> directives_;
};

struct Settings {
  Filter filter = Filter::default_filter();
  bool json = false;
  bool color = true;
};

// Settings as the process environment gives them: QUORVANE_LOG (the filter),
// QUORVANE_LOG_FORMAT ("json" for JSON lines) and NO_COLOR.
Settings settings_from_env();

// Installs the process-wide pipeline; returns false (and changes nothing)
// when one is installed already.
bool install(Settings settings);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::kError, target, msg, f);
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::kWarn, target, msg, f);
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::kInfo, target, msg, f);
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  emit(Level::kDebug, target, msg, f);
}

// Test hook: while set, every event (whatever the filter) goes to `sink` as
// well. Pass nullptr to remove it.
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // values rendered as text
};
void set_capture(std::function<void(const CapturedEvent&)> sink);

}  // namespace quorvane::log
