// The scopes a fact can have, as the memory operations that take a scope
// check them. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::memory {

// True for exactly "user", "agent" or "session" (no case folding, no trimming).
bool is_fact_scope(std::string_view scope);

// "❌ Invalid scope '{scope}' — use one of: user, session, agent".
std::string invalid_scope_text(std::string_view scope);

}  // namespace quorvane::memory
