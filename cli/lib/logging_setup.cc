/*
 * Builds log settings from QUORVANE_LOG, QUORVANE_LOG_FORMAT and NO_COLOR, and installs them
 * process-wide.
 */
#include "cli/lib/logging_setup.h"

#include "core/settings/env.h"

namespace quorvane::cli {

log::Settings logging_settings_from_env() {
  log::Settings s;
  if (auto spec = settings::env_var("QUORVANE_LOG")) {
    // When the filter fails to parse, the default filter in `s` stays.
    if (auto filter = log::Filter::parse(*spec)) s.filter = std::move(*filter);
  }
  auto format = settings::env_var("QUORVANE_LOG_FORMAT");
  s.json = format && *format == "json";
  auto no_color = settings::env_var("NO_COLOR");
  // Colour stays on when NO_COLOR is unset or empty.
  s.color = !(no_color && !no_color->empty());
  return s;
}

void install_logging() { (void)log::install(logging_settings_from_env()); }

}  // namespace quorvane::cli
