#include "cli/evals/bench_llm.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/llm/chat.h"

namespace quorvane::cli::evals {

ChatFn model_chat(LlmConfig config, std::optional<std::uint64_t> timeout_secs) {
  return [config = std::move(config), timeout_secs](std::string_view system, std::string_view user,
                                                    std::uint32_t max_tokens, float temperature) {
    const std::uint64_t timeout = timeout_secs ? *timeout_secs : llm::http_timeout_secs();
    return llm::cli_chat_request(timeout, config, system, user, max_tokens, temperature);
  };
}

LlmConfig llm_config_or_exit(std::string_view command, std::string_view why) {
  if (auto config = LlmConfig::from_env()) return std::move(*config);
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s requires an LLM (%.*s).\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(why.size()), why.data());
  std::fputs("Set QUORVANE_LLM_API + QUORVANE_LLM_KEY and retry.\n", stderr);
  std::fflush(stderr);
  // The command runs on a runtime thread while the main thread waits for
  // it; ending here skips the static destructors those threads could still
  // be using. Nothing is open yet that would need closing.
  std::_Exit(1);
}

}  // namespace quorvane::cli::evals
