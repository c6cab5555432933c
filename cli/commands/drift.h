// The `drift` command: the read-only drift report of a memory database as
// text or JSON, and the text form of a drift report, which the sleep
// report's drift tail shares.
#pragma once

#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/drift/drift_report.h"
#include "core/util/error.h"

namespace quorvane::cli {

inline constexpr std::string_view kDriftUsage =
    "Usage: quorvane drift [--db <PATH>] [--json] [--days N]\n"
    "                     [--polarity-shift F] [--confidence-shift F]\n"
    "                     [--volume-ratio F] [--feedback-share F]";

struct DriftOptions {
  std::string db_path;  // default_db_path() when no --db was given
  bool json = false;
  drift::DriftConfig config;
};

// Scans the arguments after `drift` left to right; a value option takes the
// next argument whatever it is, a later one wins. `--days` takes 0 to 36500
// (a decimal with an optional "+"); the float options any decimal or
// exponent notation, with a sign, "inf" or "NaN". Errors (each followed by a
// newline and the usage): "--db requires a path", "--days requires an
// integer", "--days must be at most 36500", "--{option} requires a float",
// "unknown flag: {}".
Result<DriftOptions> parse_drift_options(const CommandArgs& args);

// The text form of a report: the title, then the sections ① to ④ and, when
// any section failed, the section errors. Every line ends with a newline.
std::string print_drift_report(const drift::DriftReport& report);

}  // namespace quorvane::cli
