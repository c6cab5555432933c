// Reading a pasted conversation into speaker turns. Pure; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "core/distill/memory_extractor_request.h"

namespace quorvane::memory {

// One turn per line of `messages` that is not blank (lines end at "\n", a
// "\r" before it included), in line order. A line is split at its first ':'
// into speaker and text, each trimmed of Unicode white space; a line without
// ':' is the user's, its text trimmed.
std::vector<distill::ConversationTurn> parse_conversation_turns(std::string_view messages);

}  // namespace quorvane::memory
