// The `export` command: writes the memory of one database to a JSONL file.

#include <fmt/format.h>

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
#include "core/util/parse_number.h"

namespace quorvane::cli {
namespace {

// Formatted once on first use and reused for the exit path and every option error, with the
// redaction prefix inserted from the snapshot module.
const std::string& usage() {
  static const std::string text = fmt::format(
      "Usage: quorvane export <file.jsonl> [--db <PATH>] [--task-tag X] [--min-confidence 0.5] "
      "[--since <unix_ts>] [--include-invalidated] [--no-redact]\n"
      "  Text is best-effort redacted ({}…, Bearer, password=…, private-key headers) unless --no-redact.",
      snapshot::kApiKeyPrefix);
  return text;
}

// Flushes stdout first so anything already printed appears before the usage on stderr, then exits
// with status 1 without returning.
[[noreturn]] void usage_exit() {
  std::fflush(stdout);
  std::fputs(usage().c_str(), stderr);
  std::fputs("\n", stderr);
  std::exit(1);
}

}  // namespace

Status cmd_export(const CommandArgs& args) {
  if (args.empty()) usage_exit();
  snapshot::ExportOptions options;
  std::optional<std::string> db;
  std::optional<std::string> out_path;
  // The reader stops at the first error it meets; the value handlers below report their own
  // message without the usage, while missing values and unknown flags get the usage appended.
  QV_TRY(OptionReader("\n" + usage())
             .db(db)
             .value("--task-tag", "--task-tag requires a value", options.task_tag)
             .value("--min-confidence", "--min-confidence requires a number",
                    [&](const std::string& v) -> Status {
                      const auto parsed = parse_decimal_double(v);
                      if (!parsed) return Error("--min-confidence must be a float, got: " + v);
                      options.min_confidence = *parsed;
                      return {};
                    })
             .value("--since", "--since requires a unix timestamp",
                    [&](const std::string& v) -> Status {
                      const auto parsed = parse_decimal_int64(v);
                      if (!parsed) return Error("--since must be an integer, got: " + v);
                      options.since = *parsed;
                      return {};
                    })
             .flag("--include-invalidated", options.include_invalidated)
             .flag("--no-redact", options.redact, false)
             .positional(out_path)
             .read(args));
  // Options alone, with no file name, also end in the usage exit.
  if (!out_path) usage_exit();

  const std::string db_path = db.value_or(memory::default_db_path());
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
  QV_ASSIGN(snapshot::ExportOutput out, snapshot::export_jsonl(store, options));

  // The whole file is built in memory first, reserved to its exact size of each line plus one
  // newline, so one write replaces any old content.
  std::string file;
  std::size_t size = 0;
  for (const auto& line : out.lines) size += line.size() + 1;
  file.reserve(size);
  for (const auto& line : out.lines) {
    file += line;
    file += '\n';
  }
  // The file is written only after the store opened and the export succeeded, so those failures
  // leave no file behind.
  QV_TRY(write_whole_file(*out_path, file));

  std::string report = "=== Export complete ===\n";
  report += fmt::format("DB:   {}\n", db_path);
  report += fmt::format("File: {}\n", *out_path);
  report += fmt::format("  chunks:      {}\n", out.chunks);
  report += fmt::format("  edges:       {}\n", out.edges);
  report += fmt::format("  meta edges:  {}\n", out.meta_edges);
  // The facts line is shown only when some facts were exported.
  if (out.facts != 0) report += fmt::format("  facts:       {}\n", out.facts);
  report += fmt::format("  redacted:    {}{}\n", out.redacted, options.redact ? "" : " (redaction disabled)");
  print_stdout(report);
  return {};
}

}  // namespace quorvane::cli
