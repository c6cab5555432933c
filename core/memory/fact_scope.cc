/*
 * Checks a fact scope name against the three accepted ones and builds the error text for any
 * other.
 */
#include "core/memory/fact_scope.h"

#include <fmt/format.h>

namespace quorvane::memory {

// The match is exact and case-sensitive, so "User" or an empty scope is rejected.
bool is_fact_scope(std::string_view scope) { return scope == "user" || scope == "agent" || scope == "session"; }

std::string invalid_scope_text(std::string_view scope) {
  return fmt::format("❌ Invalid scope '{}' — use one of: user, session, agent", scope);
}

}  // namespace quorvane::memory
