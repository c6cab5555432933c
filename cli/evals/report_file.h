// Writing the benchmarks' report and transcript files.
#pragma once

#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::cli::evals {

// Creates `dir` with any missing parents. Error: "cannot create directory
// {dir}: {system text}".
Status create_report_dir(const std::string& dir);

// Writes `content` to `path`, replacing a file that is there (created with
// mode 0666 before the umask). Error: "cannot write {path}: {system text}".
Status write_report_file(const std::string& path, std::string_view content);

}  // namespace quorvane::cli::evals
