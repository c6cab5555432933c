// Fast exact byte-substring search over large buffers, used by seeding to
// scan every node text per query. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::hippocampus {

// Position of the first occurrence of `needle` in `haystack` at or after
// `from`, or std::string_view::npos. An empty needle matches at `from`.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from);

// The same with a chosen implementation, for tests and benchmarks. A kernel
// the CPU lacks falls back to the portable one.
enum class SearchKernel { kBest, kPortable, kSse2, kAvx2 };
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from, SearchKernel kernel);

}  // namespace quorvane::hippocampus
