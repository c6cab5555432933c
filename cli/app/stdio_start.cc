#include "cli/app/stdio_start.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/lib/runtime.h"
#include "cli/mcp/tool_server.h"
#include "cli/server/mcp_stdio.h"
#include "core/memory/engine.h"
#include "core/memory/open_memory.h"
#include "core/util/log.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kLogTarget = "quorvane_cli::commands::misc";
constexpr std::string_view kLabel = "mcp-stdio";

// While alive, the protocol gets a private copy of stdout and file
// descriptor 1 points at stderr, so nothing but protocol lines can reach the
// client, whoever prints.
class ProtocolStdout {
 public:
  ProtocolStdout() {
    std::fflush(stdout);
    fd_ = ::dup(STDOUT_FILENO);
    if (fd_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ProtocolStdout() {
    if (fd_ < 0) return;
    std::fflush(stdout);
    ::dup2(fd_, STDOUT_FILENO);
    ::close(fd_);
  }
  ProtocolStdout(const ProtocolStdout&) = delete;
  ProtocolStdout& operator=(const ProtocolStdout&) = delete;

  int fd() const { return fd_ >= 0 ? fd_ : STDOUT_FILENO; }

 private:
  int fd_ = -1;
};

Status create_parent_directory(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error(fmt::format("{} (os error {})", ec.message(), ec.value()));
  return ok_status();
}

}  // namespace

Status run_stdio_mcp_server() {
  const std::string path = memory::default_db_path();
  QV_TRY(create_parent_directory(path));
  log::info(kLogTarget, fmt::format("Opening quorvane DB at {}", path));
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(path));
  const auto edges = store.count_edges();
  log::info(kLogTarget, fmt::format("Quorvane ready: {} existing edges", edges.ok() ? *edges : 0));

  auto engine = memory::MemoryEngine::create(std::move(store), kLabel);
  memory::MemoryEngine::spawn_graph_prewarm(engine);
  auto runtime = Runtime::create();
  if (!runtime.ok()) return std::move(runtime).error();  // the engine goes with its last handle

  ProtocolStdout protocol;
  Status served =
      serve_mcp_stdio_task(mcp::MemoryToolServer(engine, kLabel), **runtime, STDIN_FILENO, protocol.fd());
  runtime->reset();
  // The prewarm thread may still hold the engine when the process ends, and
  // the last release is what writes the buffered co-occurrence pairs: write
  // them now.
  engine->graph_cache().flush_cooccurrence();
  engine.reset();
  return served;
}

}  // namespace quorvane::cli
