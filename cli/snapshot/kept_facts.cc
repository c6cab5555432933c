/*
 * Hands the snapshot layer's fact keeping to the store's file-to-store fact copy, unchanged.
 */
#include "cli/snapshot/kept_facts.h"

#include "core/store/fact_copy.h"

namespace quorvane::snapshot {

Result<std::uint64_t> keep_facts_of(const store::CausalStore& into, const std::string& prior_db) {
  return store::copy_facts_from_file(into, prior_db);
}

}  // namespace quorvane::snapshot
