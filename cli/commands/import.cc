// The `import` command: merges a JSONL snapshot file into a database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "core/util/utf8.h"
#include "cli/snapshot/importer.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {
namespace {

// Printed on stderr when no file is named, and appended after a newline to every option error.
constexpr std::string_view kUsage =
    "Usage: quorvane import <file.jsonl> [--db <PATH>] [--dry-run] [--task-tag Y] [--align]\n"
    "--task-tag Y tags all imported edges (e.g. the source agent's name).\n"
    "--align      propagate state (valid_to/confidence) onto existing edges\n"
    "instead of skipping them (used by `pull` for snapshots).";

// stdout is flushed first so anything already printed comes before the usage on a shared terminal;
// the process then ends with status 1.
[[noreturn]] void usage_exit() {
  std::fflush(stdout);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  std::fputs("\n", stderr);
  std::exit(1);
}

// Carries the strerror text and keeps the errno value as the error's code.
Error os_error(int err) { return Error(std::strerror(err), err); }

// The whole file as bytes. Errors: the operating system's text.
Result<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string bytes;
  struct stat info {};
  // Only a size hint: a failed fstat or a zero size still reads to end of file.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    // A read interrupted by a signal is retried; any other error closes the descriptor and returns
    // the system text, which for a directory is "Is a directory".
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Status cmd_import(const CommandArgs& args) {
  snapshot::ImportOptions options;
  std::optional<std::string> db;
  std::optional<std::string> file;
  QV_TRY(OptionReader(fmt::format("\n{}", kUsage))
             .db(db)
             .value("--task-tag", "--task-tag requires a value", options.task_tag)
             .flag("--dry-run", options.dry_run)
             .flag("--align", options.align)
             .positional(file)
             .read(args));
  // No file name does not produce an error result: usage is printed and the process exits.
  if (!file) usage_exit();

  // The file is read before the database is touched.
  auto read = read_file(*file);
  if (!read.ok()) return Error::wrap(fmt::format("cannot read {}", lossy_utf8(*file)), read.error());
  std::string text = std::move(*read);

  const std::string db_path = db.value_or(memory::default_db_path());
  const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  // Parent directories are created even for a dry run, since the database is opened either way.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Error(ec.message(), ec.value());
  }
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
  QV_ASSIGN(snapshot::ImportStats stats, snapshot::import_jsonl(store, text, options));

  std::string report = fmt::format("=== Import complete{} ===\n", options.dry_run ? " (DRY RUN)" : "");
  report += fmt::format("  imported:          {}\n", stats.imported);
  // The aligned line appears only when at least one edge was aligned.
  if (stats.aligned != 0) report += fmt::format("  aligned:           {}\n", stats.aligned);
  report += fmt::format("  skipped_duplicate: {}\n", stats.skipped_duplicate);
  report += fmt::format("  skipped_invalid:   {}\n", stats.skipped_invalid);
  print_stdout(report);
  return {};
}

}  // namespace quorvane::cli
