// The `export` command: writes the memory of one database to a JSONL file.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "cli/snapshot/exporter.h"
#include "cli/snapshot/redact.h"
#include "core/memory/open_memory.h"
#include "core/util/file_write.h"

namespace quorvane::cli {
namespace {

const std::string& usage() {
  static const std::string text = fmt::format(
      "Usage: quorvane export <file.jsonl> [--db <PATH>] [--task-tag X] [--min-confidence 0.5] "
      "[--since <unix_ts>] [--include-invalidated] [--no-redact]\n"
      "  Text is best-effort redacted ({}…, Bearer, password=…, private-key headers) unless --no-redact.",
      snapshot::kApiKeyPrefix);
  return text;
}

[[noreturn]] void usage_exit() {
  std::fflush(stdout);
  std::fputs(usage().c_str(), stderr);
  std::fputs("\n", stderr);
  std::exit(1);
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional "+" or "-", then decimal digits, within the 64-bit range.
std::optional<std::int64_t> parse_since(std::string_view s) {
  std::string_view digits = s;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (!is_digits(digits)) return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The decimal exponent of the first non-zero digit of a well-formed number
// (mantissa, its count of digits before the point, and "e..." or nothing),
// saturated far beyond any double's range. Only used when it has one.
std::int64_t decimal_magnitude(std::string_view mantissa, std::size_t int_digits, std::string_view exponent) {
  std::int64_t position = 0;  // exponent of the first non-zero digit before the "e" part
  std::size_t seen = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      position = static_cast<std::int64_t>(int_digits) - 1 - static_cast<std::int64_t>(seen);
      break;
    }
    ++seen;
  }
  std::int64_t e = 0;
  if (!exponent.empty()) {
    exponent.remove_prefix(1);
    const bool minus = exponent.starts_with('-');
    if (exponent.starts_with('+') || exponent.starts_with('-')) exponent.remove_prefix(1);
    for (char c : exponent) e = std::min<std::int64_t>(e * 10 + (c - '0'), 1'000'000'000);
    if (minus) e = -e;
  }
  return position + e;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != b[i]) return false;
  }
  return true;
}

// A decimal floating-point number: optional sign, digits with an optional
// fraction (at least one digit on either side of the point), an optional
// exponent; or inf, infinity, nan in any letter case. Out-of-range values
// become an infinity or zero of their sign.
std::optional<double> parse_float(std::string_view s) {
  const bool negative = s.starts_with('-');
  std::string_view body = s;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignore_case(body, "nan")) return std::nan("");

  // Syntax check: digits [. digits] [e [sign] digits].
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!is_digits(body.substr(i))) return std::nullopt;
    i = body.size();
  }
  if (i != body.size()) return std::nullopt;

  double v = 0.0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: an infinity when the first significant
    // digit stands above the units, else zero.
    v = decimal_magnitude(body.substr(0, mantissa_end), int_digits, body.substr(mantissa_end)) > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

Status cmd_export(const CommandArgs& args) {
  if (args.empty()) usage_exit();
  snapshot::ExportOptions options;
  std::optional<std::string> db;
  std::optional<std::string> out_path;
  QV_TRY(OptionReader("\n" + usage())
             .db(db)
             .value("--task-tag", "--task-tag requires a value", options.task_tag)
             .value("--min-confidence", "--min-confidence requires a number",
                    [&](const std::string& v) -> Status {
                      const auto parsed = parse_float(v);
                      if (!parsed) return Error("--min-confidence must be a float, got: " + v);
                      options.min_confidence = *parsed;
                      return {};
                    })
             .value("--since", "--since requires a unix timestamp",
                    [&](const std::string& v) -> Status {
                      const auto parsed = parse_since(v);
                      if (!parsed) return Error("--since must be an integer, got: " + v);
                      options.since = *parsed;
                      return {};
                    })
             .flag("--include-invalidated", options.include_invalidated)
             .flag("--no-redact", options.redact, false)
             .positional(out_path)
             .read(args));
  if (!out_path) usage_exit();

  const std::string db_path = db.value_or(memory::default_db_path());
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
  QV_ASSIGN(snapshot::ExportOutput out, snapshot::export_jsonl(store, options));

  std::string file;
  std::size_t size = 0;
  for (const auto& line : out.lines) size += line.size() + 1;
  file.reserve(size);
  for (const auto& line : out.lines) {
    file += line;
    file += '\n';
  }
  QV_TRY(write_whole_file(*out_path, file));

  std::string report = "=== Export complete ===\n";
  report += fmt::format("DB:   {}\n", db_path);
  report += fmt::format("File: {}\n", *out_path);
  report += fmt::format("  chunks:      {}\n", out.chunks);
  report += fmt::format("  edges:       {}\n", out.edges);
  report += fmt::format("  meta edges:  {}\n", out.meta_edges);
  if (out.facts != 0) report += fmt::format("  facts:       {}\n", out.facts);
  report += fmt::format("  redacted:    {}{}\n", out.redacted, options.redact ? "" : " (redaction disabled)");
  print_stdout(report);
  return {};
}

}  // namespace quorvane::cli
