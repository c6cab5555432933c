// Where the sync server keeps its files.
#pragma once

#include <string>

namespace quorvane::sync {

// The sync root: the setting QUORVANE_SYNC_ROOT (environment, else the
// configuration file) trimmed of white space at both ends, when something
// remains; else $HOME (or "." when unset or not UTF-8) joined with
// ".local/share/quorvane/sync". Reads the setting on every call; never fails.
std::string sync_root();

}  // namespace quorvane::sync
