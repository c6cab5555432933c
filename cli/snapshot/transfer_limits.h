// The largest bodies a snapshot peer sends or accepts: an object (a commit's
// payload) up to 64 MiB, a ref up to 4 KiB. The sync server refuses larger
// bodies and the sync client refuses to read or send them, so both ends
// take the limits from here.
#pragma once

#include <cstddef>

namespace quorvane::sync {

inline constexpr std::size_t kMaxObjectBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kMaxRefBytes = 4096;

}  // namespace quorvane::sync
