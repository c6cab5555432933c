/*
 * Builds n comma-separated '?' markers: n=3 gives "?,?,?" (five characters), and n=0 gives an
 * empty string.
 */
#include "core/store/store.h"

namespace quorvane::store {

std::string placeholders(std::size_t n) {
  if (n == 0) return {};
  std::string out(n * 2 - 1, ',');
  for (std::size_t i = 0; i < n; ++i) out[2 * i] = '?';
  return out;
}

}  // namespace quorvane::store
