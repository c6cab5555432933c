/*
 * Checks a requested protocol version by exact match against the supported list, and answers with
 * that version, or with the default when it is not supported.
 */
#include "cli/mcp/protocol.h"

#include <algorithm>

namespace quorvane::mcp {

bool is_supported_protocol_version(std::string_view version) {
  return std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), version) !=
         kSupportedProtocolVersions.end();
}

std::string_view negotiate_protocol_version(std::string_view requested) {
  return is_supported_protocol_version(requested) ? requested : kDefaultProtocolVersion;
}

}  // namespace quorvane::mcp
