// Process-wide logging as the command line sets it up: events on stderr,
// filtered by QUORVANE_LOG, as human-readable lines or, with
// QUORVANE_LOG_FORMAT=json, as one JSON object a line.
#pragma once

#include "core/util/log.h"

namespace quorvane::cli {

// The logging settings the environment asks for:
// - QUORVANE_LOG unset or not UTF-8: warnings and errors; set but empty:
//   nothing at all; otherwise comma-separated directives ("debug",
//   "quorvane_cli::tenant=info"), and when any of them fails to parse the
//   whole value is dropped, silently, for the default.
// - QUORVANE_LOG_FORMAT exactly "json" (case-sensitive, untrimmed): JSON
//   lines; any other value, unset or not UTF-8: human-readable lines.
// - NO_COLOR set to a non-empty UTF-8 value: no colour escapes.
log::Settings logging_settings_from_env();

// Installs those settings as the process-wide pipeline, once per process;
// later calls leave the first pipeline in force.
void install_logging();

}  // namespace quorvane::cli
