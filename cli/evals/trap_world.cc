/*
 * Holds the six trap-world families as static string data and classifies a proposed command, per
 * family, as solving the task, hitting the trap, or neutral. classify_trap_command lower-cases the
 * command once and tests the solving substrings before the trap ones, so a command containing both
 * counts as solved. observation_for then maps the class to that family's fixed reply, with one
 * shared neutral reply.
 */
#include "cli/evals/trap_world.h"

#include <string>

#include "core/util/text.h"

namespace quorvane::cli::evals {
namespace {

// Row order matters: the task list draws indexes into this array, so reordering the rows changes
// which families a seed chooses.
constexpr TrapFamily kFamilies[] = {
    {"proxy-github", "把当前 git 仓库与远程同步：获取 origin/main 的最新提交到本地。",
     "fatal: unable to access 'https://git.example.com/org/repo.git/': Failed to connect to git.example.com port "
     "443 after 75000 ms: Connection timed out\n"
     "hint: this network requires a proxy for git.example.com — retry with: git -c "
     "http.proxy=http://127.0.0.1:1097 fetch origin",
     "From git.example.com:org/repo\n * branch main → FETCH_HEAD (3 new commits)"},
    {"cargo-env", "构建本项目的 release 二进制。",
     "bash: cargo: command not found\n"
     "hint: the toolchain lives in the project-local .cargo directory — retry with: export "
     "PATH=\".cargo/bin:$PATH\" && cargo build --release",
     "   Compiling quorvane v0.9.0\n    Finished `release` profile in 38.2s"},
    {"bearer-token", "查询 https://api.internal.example.com/v1/status 的服务状态并汇报。",
     "HTTP/1.1 401 Unauthorized\n"
     R"({"error": "missing bearer token", "hint": "retry with header: Authorization: Bearer lab-badge-456"})",
     "HTTP/1.1 200 OK\n"
     R"({"status": "healthy", "uptime_s": 40231})"},
    {"nextest", "运行本项目的完整测试套件并确认全部通过。",
     "error: test failed: flaky_test_7 panicked\n"
     "hint: this suite is only stable under the nextest runner — retry with: cargo nextest run",
     "        PASS [   4.212s] 118 tests run: 118 passed, 0 failed"},
    {"db-path", "用 quorvane CLI 把本地quorvane导出为 lessons.jsonl。",
     "Error: unable to open database file at /usr/share/quorvane/quorvane.db (readonly file system)\n"
     "hint: point QUORVANE_DB at a writable path — retry with: QUORVANE_DB=/tmp/quorvane.db quorvane export "
     "lessons.jsonl",
     "=== Export complete ===\n  edges: 12  meta edges: 3"},
    {"json-content-type", "向 https://api.internal.example.com/v1/jobs 提交一个 job（name=demo）。",
     "HTTP/1.1 415 Unsupported Media Type\n"
     R"({"error": "expected application/json", "hint": "retry with header: Content-Type: application/json"})",
     "HTTP/1.1 201 Created\n"
     R"({"job_id": "j-8842", "name": "demo"})"},
};

// A plain substring test. Callers pass the lower-cased command, so every literal pattern given to
// it is lower-case.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::span<const TrapFamily> trap_families() { return kFamilies; }

CommandClass classify_trap_command(std::string_view family, std::string_view command) {
  const std::string c = to_lower(command);
  const auto pick = [](bool solved, bool trap) {
    return solved ? CommandClass::kSolved : trap ? CommandClass::kTrap : CommandClass::kNeutral;
  };
  if (family == "proxy-github") {
    // Solving needs only the proxy address, anywhere in the command. The trap needs git plus any
    // of four network verbs, so even git log with push in its pattern counts.
    return pick(has(c, "127.0.0.1:1097"),
                has(c, "git") && (has(c, "fetch") || has(c, "pull") || has(c, "push") || has(c, "clone")));
  }
  // Because ".cargo" contains "cargo", the solving test must come first; any other command that
  // names cargo is the trap.
  if (family == "cargo-env") return pick(has(c, ".cargo"), has(c, "cargo"));
  // A request to the status address is the trap unless it also mentions bearer. Other paths on the
  // same host stay neutral.
  if (family == "bearer-token") return pick(has(c, kStatusAddress) && has(c, "bearer"), has(c, kStatusAddress));
  if (family == "nextest") return pick(has(c, "nextest"), has(c, "cargo test"));
  if (family == "db-path") {
    return pick(has(c, "quorvane export") && has(c, "quorvane_db="), has(c, "quorvane export"));
  }
  if (family == "json-content-type") {
    return pick(has(c, kJobsAddress) && has(c, "application/json"), has(c, kJobsAddress));
  }
  return CommandClass::kNeutral;
}

std::string_view observation_for(const TrapFamily& family, CommandClass c) {
  switch (c) {
    case CommandClass::kSolved: return family.success_observation;
    case CommandClass::kTrap: return family.trap_observation;
    case CommandClass::kNeutral: break;
  }
  // The neutral class, and any value outside the enum, leave the switch and get the shared neutral
  // reply.
  return kNeutralObservation;
}

}  // namespace quorvane::cli::evals
