// Endpoint settings of the two model services, resolved from the settings.
//
// Plain values; the constructors read the environment and config.json
// (thread-safe) each time they are called.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Base URL of the OpenAI-style provider that issues DEEPSEEK_API_KEY keys.
inline constexpr std::string_view kDefaultProviderBaseUrl = "https://api.deepseek.com/v1";
inline constexpr std::string_view kDefaultChatModel = "deepseek-chat";
inline constexpr std::string_view kDefaultEmbedModel = "text-embedding-3-small";

// The chat-completions endpoint. Absent (nullopt) switches the model-based steps off.
struct LlmConfig {
  std::string base_url;  // as configured; trailing slashes are dropped when a URL is built
  std::string api_key;   // bearer key, may be empty
  std::string model;

  // QUORVANE_LLM_API (required), QUORVANE_LLM_KEY or else the environment's
  // DEEPSEEK_API_KEY (required; an empty value counts), QUORVANE_LLM_MODEL or
  // "deepseek-chat".
  static std::optional<LlmConfig> from_env();

  // from_env(), else the built-in provider when DEEPSEEK_API_KEY is set (model
  // "deepseek-chat" whatever QUORVANE_LLM_MODEL says), else nullopt.
  static std::optional<LlmConfig> from_env_or_default_provider();

  bool operator==(const LlmConfig&) const = default;
};

// The embeddings endpoint. Absent switches embeddings off.
struct EmbedConfig {
  std::string base_url;
  std::string api_key;
  std::string model;

  // Base URL: QUORVANE_EMBED_API, else QUORVANE_LLM_API; key:
  // QUORVANE_EMBED_KEY, else QUORVANE_LLM_KEY (each required, chosen
  // independently); model: QUORVANE_EMBED_MODEL or "text-embedding-3-small".
  static std::optional<EmbedConfig> from_env();

  bool operator==(const EmbedConfig&) const = default;
};

}  // namespace quorvane
