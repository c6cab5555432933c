// Runs the built `quorvane` for end-to-end tests in a fresh home directory,
// with the settings of the developer's own environment taken away.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace quorvane::test {

inline const std::string& quorvane_binary() {
  static const std::string path = QUORVANE_BIN;
  return path;
}

inline std::string source_file(const std::string& relative) {
  return std::string(QUORVANE_SOURCE_DIR) + "/" + relative;
}

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The environment of a run: HOME is `home`; the database, configuration,
// logging and model settings of the caller's environment are unset.
inline EnvChanges clean_env(const std::string& home, EnvChanges extra = {}) {
  EnvChanges env = {{"HOME", home}};
  for (const char* name :
       {"QUORVANE_DB", "QUORVANE_CONFIG", "QUORVANE_LOG", "QUORVANE_LOG_FORMAT", "NO_COLOR", "QUORVANE_LLM_API",
        "QUORVANE_LLM_KEY", "QUORVANE_LLM_MODEL", "DEEPSEEK_API_KEY", "QUORVANE_EMBED_API", "QUORVANE_EMBED_KEY",
        "QUORVANE_EMBED_MODEL", "QUORVANE_HTTP_TIMEOUT_SECS", "QUORVANE_QUERY_PREFIX"}) {
    env.emplace_back(name, std::nullopt);
  }
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `quorvane args...` to its end with `input` on stdin.
inline RunResult run_quorvane(std::vector<std::string> args, const EnvChanges& env, const std::string& input = {}) {
  Subprocess p(quorvane_binary(), {std::move(args), env});
  p.write(input);
  RunResult r;
  r.status = p.wait();
  r.out = p.rest_of_stdout();
  r.err = p.stderr_text();
  return r;
}

}  // namespace quorvane::test
