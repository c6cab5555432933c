/*
 * Filters structured log events and writes them to stderr, with an optional copy to a capture
 * sink. A Filter is parsed from a comma-separated spec into directives; settings_from_env builds
 * Settings from the environment, and install publishes them once as a process-wide Pipeline
 * through an atomic pointer. emit first hands a text-rendered copy to the sink when one is set,
 * then asks the installed filter and formats either a JSON object or a text line, optionally
 * colored.
 */
#include "core/util/log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/util/quote.h"

namespace quorvane::log {
namespace {

// Level names ignore case; any other word, "warning" included, gives nullopt, and parse then tries
// that word as a target.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "error") return Level::kError;
  if (lower == "warn") return Level::kWarn;
  if (lower == "info") return Level::kInfo;
  if (lower == "debug") return Level::kDebug;
  if (lower == "trace") return Level::kTrace;
  return std::nullopt;
}

// Only letters, digits, '_' and ':' pass, so "quorvane::memory" is accepted while
// "quorvane-memory" and the empty name are refused.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
  }
  return true;
}

// The target matches when it equals the directive's target or lies below it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (target.substr(0, directive.size()) != directive) return false;
  // The prefix must end at the target's end or at "::": directive "quorvane::memory" matches
  // "quorvane::memory::ops" but not "quorvane::memoryx", whose next text is "x".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string_view level_name(Level l) {
  switch (l) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  return "INFO";
}

std::string_view level_color(Level l) {
  switch (l) {
    case Level::kError: return "\x1b[31m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kInfo: return "\x1b[32m";
    case Level::kDebug: return "\x1b[34m";
    case Level::kTrace: return "\x1b[35m";
  }
  return "";
}

// Strings come back unquoted and booleans as true or false; numbers use fmt's default formatting.
std::string render_plain(const Field::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else return fmt::format("{}", x);
      },
      v);
}

struct Pipeline {
  Settings settings;
};

// Process-wide state is never destroyed: detached threads may still log
// while the process exits.
std::atomic<Pipeline*> g_pipeline{nullptr};  // installed once
// The sink and its mutex are allocated on first use and never freed; g_capture_set mirrors whether
// a sink is set, so emit can skip the mutex when none is.
struct Capture {
  std::mutex mu;
  std::function<void(const CapturedEvent&)> sink;
};
Capture& capture() {
  static Capture* c = new Capture();
  return *c;
}
std::atomic<bool> g_capture_set{false};

// UTC to the microsecond: whole seconds go through gmtime and the remainder is padded to six
// digits, so 42 microseconds prints as ".000042Z".
std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", fmt::gmtime(secs), micros % 1000000);
}

}  // namespace

Filter Filter::default_filter() {
  Filter f;
  f.directives_.push_back({"", Level::kWarn});
  return f;
}

// Pieces are split on commas and empty ones skipped. A piece without '=' is tried first as a level
// for every target, then as a bare target at trace; with '=', "a=b=info" fails because "b=info" is
// no level.
std::optional<Filter> Filter::parse(std::string_view spec) {
  Filter f;
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view piece = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(piece)) {
        f.directives_.push_back({"", *l});
      } else if (valid_target(piece)) {
        f.directives_.push_back({std::string(piece), Level::kTrace});
      } else {
        return std::nullopt;
      }
    } else {
      auto target = piece.substr(0, eq);
      auto l = parse_level(piece.substr(eq + 1));
      if (!l || !valid_target(target)) return std::nullopt;
      f.directives_.push_back({std::string(target), *l});
    }
  }
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // The most specific (longest) matching target directive decides.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!d.target.empty() && !target_matches(d.target, target)) continue;
    // With >=, the later of two equally long directives wins, and any targeted match outranks the
    // untargeted ones, whose length is zero.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Lower numbers are more severe, so an event passes at or below the directive's level: under
  // info (3), warn (2) passes and debug (4) does not.
  return best && static_cast<int>(level) <= static_cast<int>(best->level);
}

Settings settings_from_env() {
  Settings s;
  if (const char* spec = std::getenv("QUORVANE_LOG")) {
    // A spec that fails to parse is ignored, and the default filter stays.
    if (auto f = Filter::parse(spec)) s.filter = std::move(*f);
  }
  const char* format = std::getenv("QUORVANE_LOG_FORMAT");
  s.json = format && std::string_view(format) == "json";
  const char* no_color = std::getenv("NO_COLOR");
  s.color = !(no_color && *no_color);
  return s;
}

bool install(Settings settings) {
  auto* p = new Pipeline{std::move(settings)};
  Pipeline* expected = nullptr;
  // Only the first install wins; a later call frees its own pipeline, and the installed one is
  // never freed.
  if (!g_pipeline.compare_exchange_strong(expected, p)) {
    delete p;
    return false;
  }
  return true;
}

bool enabled(Level level, std::string_view target) {
  // While a sink is set, every level reports enabled, so callers that check first still build
  // events for the sink.
  if (g_capture_set.load(std::memory_order_relaxed)) return true;
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p && p->settings.filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  if (g_capture_set.load(std::memory_order_relaxed)) {
    // The sink runs with the capture mutex held, so it must not log or call set_capture.
    CapturedEvent ev{level, std::string(target), std::string(message), {}};
    for (const auto& f : fields) ev.fields.emplace_back(std::string(f.name), render_plain(f.value));
    auto& c = capture();
    std::lock_guard lock(c.mu);
    if (c.sink) c.sink(ev);
  }
  // Capture does not bypass the filter for stderr; the installed pipeline still decides what is
  // written.
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p || !p->settings.filter.enabled(level, target)) return;

  std::string line;
  if (p->settings.json) {
    line += "{\"timestamp\":";
    append_json_quoted(line, timestamp());
    line += ",\"level\":";
    append_json_quoted(line, level_name(level));
    line += ",\"fields\":{\"message\":";
    append_json_quoted(line, message);
    for (const auto& f : fields) {
      line += ',';
      append_json_quoted(line, f.name);
      line += ':';
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) append_json_quoted(line, x);
            else line += render_plain(f.value);
          },
          f.value);
    }
    line += "},\"target\":";
    append_json_quoted(line, target);
    line += "}\n";
  } else {
    const bool c = p->settings.color;
    line += c ? fmt::format("\x1b[2m{}\x1b[0m ", timestamp()) : timestamp() + " ";
    // Level names are right-aligned to five characters, so INFO prints as " INFO" and lines up
    // with ERROR.
    line += c ? fmt::format("{}{:>5}\x1b[0m ", level_color(level), level_name(level))
              : fmt::format("{:>5} ", level_name(level));
    line += c ? fmt::format("\x1b[2m{}:\x1b[0m ", target) : fmt::format("{}: ", target);
    line += message;
    for (const auto& f : fields) {
      line += ' ';
      line += c ? fmt::format("\x1b[3m{}\x1b[0m=", f.name) : fmt::format("{}=", f.name);
      if (std::holds_alternative<std::string>(f.value)) {
        // fmt's debug format quotes the string and escapes special characters, so a value holding
        // spaces or newlines stays one field on one line.
        line += fmt::format("{:?}", std::get<std::string>(f.value));
      } else {
        line += render_plain(f.value);
      }
    }
    line += '\n';
  }
  // One write call per event keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void set_capture(std::function<void(const CapturedEvent&)> sink) {
  auto& c = capture();
  std::lock_guard lock(c.mu);
  c.sink = std::move(sink);
  g_capture_set.store(static_cast<bool>(c.sink), std::memory_order_relaxed);
}

}  // namespace quorvane::log
