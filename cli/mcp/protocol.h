// MCP protocol versions this server speaks and the name it reports.
#pragma once

#include <array>
#include <string_view>

namespace quorvane::mcp {

inline constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";

// The "serverInfo" of the initialize answer: the name and version of this
// MCP layer (not of the product).
inline constexpr std::string_view kServerName = "qv-mcp";
inline constexpr std::string_view kServerVersion = "1.0.0";

// The version to answer a client that asked for `requested`: that version
// when it is supported, else the default.
std::string_view negotiate_protocol_version(std::string_view requested);

bool is_supported_protocol_version(std::string_view version);

}  // namespace quorvane::mcp
