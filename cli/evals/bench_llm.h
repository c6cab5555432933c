// How the model-driven benchmarks reach the chat model: one chat call as a
// function value (so the episode loop can be driven by a script in tests),
// and the shared refusal when no model is configured.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

// One chat-completions call: system message, user message, token limit and
// temperature in; the answer (trimmed, a surrounding code fence removed)
// or the client's error out.
using ChatFn = std::function<Result<std::string>(std::string_view system, std::string_view user,
                                                 std::uint32_t max_tokens, float temperature)>;

// Calls the configured endpoint, one request per call. With `timeout_secs`
// every call has that timeout; without, each call reads the client's
// timeout setting (QUORVANE_HTTP_TIMEOUT_SECS, else 8 s) when it starts.
// The timeout is passed to the client as a value: nothing here changes the
// process environment.
ChatFn model_chat(LlmConfig config, std::optional<std::uint64_t> timeout_secs);

// The model settings, or -- when none are configured -- writes
// "{command} requires an LLM ({why}).\n" and "Set QUORVANE_LLM_API +
// QUORVANE_LLM_KEY and retry.\n" on stderr and ends the process at once
// with status 1.
LlmConfig llm_config_or_exit(std::string_view command, std::string_view why);

}  // namespace quorvane::cli::evals
