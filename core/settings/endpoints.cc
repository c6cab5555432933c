/*
 * Resolves the two endpoint settings through config_get, which treats an empty environment
 * variable as unset, plus a raw DEEPSEEK_API_KEY fallback.
 */
#include "core/settings/endpoints.h"

#include "core/settings/env.h"
#include "core/settings/settings.h"

namespace quorvane {

using settings::config_get;

std::optional<LlmConfig> LlmConfig::from_env() {
  auto base_url = config_get("QUORVANE_LLM_API");
  if (!base_url) return std::nullopt;
  auto key = config_get("QUORVANE_LLM_KEY");
  // env_var, unlike config_get, keeps an empty value, so DEEPSEEK_API_KEY set to nothing yields an
  // empty key.
  if (!key) key = settings::env_var("DEEPSEEK_API_KEY");
  if (!key) return std::nullopt;
  auto model = config_get("QUORVANE_LLM_MODEL").value_or(std::string(kDefaultChatModel));
  return LlmConfig{std::move(*base_url), std::move(*key), std::move(model)};
}

std::optional<LlmConfig> LlmConfig::from_env_or_default_provider() {
  // from_env fails with DEEPSEEK_API_KEY set only when QUORVANE_LLM_API is missing, so this branch
  // supplies just the base URL and model.
  if (auto cfg = from_env()) return cfg;
  if (auto key = settings::env_var("DEEPSEEK_API_KEY")) {
    return LlmConfig{std::string(kDefaultProviderBaseUrl), std::move(*key), std::string(kDefaultChatModel)};
  }
  return std::nullopt;
}

std::optional<EmbedConfig> EmbedConfig::from_env() {
  auto embed_api = config_get("QUORVANE_EMBED_API");
  auto embed_key = config_get("QUORVANE_EMBED_KEY");
  auto embed_model = config_get("QUORVANE_EMBED_MODEL");
  auto llm_api = config_get("QUORVANE_LLM_API");
  auto llm_key = config_get("QUORVANE_LLM_KEY");
  // URL and key fall back separately: QUORVANE_EMBED_API with only QUORVANE_LLM_KEY set pairs the
  // embed URL with the LLM key.
  auto base_url = embed_api ? std::move(embed_api) : std::move(llm_api);
  if (!base_url) return std::nullopt;
  auto key = embed_key ? std::move(embed_key) : std::move(llm_key);
  if (!key) return std::nullopt;
  return EmbedConfig{std::move(*base_url), std::move(*key),
                     embed_model.value_or(std::string(kDefaultEmbedModel))};
}

}  // namespace quorvane
