// The lazy modes of `distill` (recurrence and batch) and the pieces they
// share with the eager mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

// `distill --mode recurrence <session.json|session-dir> [--db PATH]
// [--threshold F]` and `distill --mode batch [--db PATH] [--threshold F]`,
// given the whole argument list of `distill`.
Status distill_recurrence_mode(const CommandArgs& args);

// The session files a path names: the entries of a directory whose
// extension is exactly "json", in path order; anything else (a file, a path
// that cannot be examined) is a list of that one path. Errors: those of
// listing the directory.
Result<std::vector<std::filesystem::path>> list_session_files(const std::string& path);

// A path as shown to users: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& p);

// The session id of a session file: 64-bit FNV-1a of its canonical path,
// continued over the hash of its contents, shifted right by one bit so it is
// never negative. Two files of the same name in different directories, or a
// file rewritten with another conversation, are different sessions.
std::int64_t distill_session_id(const std::filesystem::path& file, std::uint64_t content_hash);

// A 32-bit float as `distill --threshold` reads it: optional sign, digits
// with an optional point and exponent, or inf/infinity/nan in any case.
// Errors: "cannot parse float from empty string", "invalid float literal".
Result<float> parse_threshold(std::string_view text);

}  // namespace quorvane::cli
