/*
 * Resolves the sync storage directory: a non-blank QUORVANE_SYNC_ROOT wins, so "  /srv/q  " gives
 * "/srv/q", while "  " falls through to the home-based path.
 */
#include "cli/sync_server/sync_root.h"

#include <filesystem>

#include "core/settings/env.h"
#include "core/settings/settings.h"
#include "core/util/text.h"

namespace quorvane::sync {

std::string sync_root() {
  if (const auto setting = settings::config_get("QUORVANE_SYNC_ROOT")) {
    const std::string_view trimmed = trim(*setting);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const std::filesystem::path home = settings::env_var("HOME").value_or(".");
  return (home / ".local/share/quorvane" / "sync").string();
}

}  // namespace quorvane::sync
