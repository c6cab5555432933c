// Small text helpers shared by the store and graph commands' reports:
// byte-limited cuts, file sizes and UTC times. Pure functions; safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::cli {

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// UTF-8 character boundary (the whole text when it is short enough).
std::string_view cut_at_bytes(std::string_view text, std::size_t max_bytes);

// A file size: "{} B" below 1024 bytes, else "{:.1} KiB", "MiB" or "GiB"
// (dividing by 1024 while the value is at least 1024, never past GiB).
std::string size_text(std::uint64_t bytes);

// "%Y-%m-%d %H:%M:%S UTC" of a Unix time; years past 9999 carry a "+" and
// negative years a "-" (four digits at least). A time whose year lies beyond
// ±262143 prints as the plain decimal number.
std::string utc_time_text(std::int64_t unix_seconds);

}  // namespace quorvane::cli
