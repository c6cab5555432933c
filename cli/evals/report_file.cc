/*
 * Creates report directories and writes whole report files. Each failure comes back as an Error
 * that names the path and carries the system's message and code.
 */
#include "cli/evals/report_file.h"

#include <filesystem>
#include <system_error>

#include "core/util/file_write.h"

namespace quorvane::cli::evals {

Status create_report_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("cannot create directory " + dir + ": " + ec.message(), ec.value());
  return ok_status();
}

Status write_report_file(const std::string& path, std::string_view content) {
  if (Status written = write_whole_file(path, content); !written.ok()) {
    return Error("cannot write " + path + ": " + written.error().what(), written.error().code());
  }
  return ok_status();
}

}  // namespace quorvane::cli::evals
