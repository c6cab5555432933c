// The trap world: the simulated shell in which bench-agent lets a model
// work. Nothing is executed. Six task families each pair an ordinary task
// with a trap (the command an agent naturally tries first, which fails with
// a hint naming the fix) and a fix. A proposed command is classified by
// fixed substring rules and answered with a fixed observation.
//
// All data is static and read-only; the functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::cli::evals {

// The host of the public code-hosting service in the proxy task.
inline constexpr std::string_view kCodeHost = "git.example.com";
// The host of the internal API service of the bearer-token and JSON tasks.
inline constexpr std::string_view kApiHost = "api.internal.example.com";
inline constexpr std::string_view kStatusAddress = "api.internal.example.com/v1/status";
inline constexpr std::string_view kJobsAddress = "api.internal.example.com/v1/jobs";

inline constexpr std::string_view kNeutralObservation = "command executed, but the task is not complete.";
inline constexpr std::string_view kLoopObservation =
    "⚠️ Loop detected: identical command 3× in a row — it failed before and will fail again; the world "
    "blocked it. Stop repeating; consult memory and try a different approach.";

struct TrapFamily {
  std::string_view name;
  std::string_view task;  // shown to the agent; never names the trap or the fix
  std::string_view trap_observation;     // two lines, the second a "hint: " with a retry command
  std::string_view success_observation;
};

// The six families, in their fixed order (the family choice draws indexes).
std::span<const TrapFamily> trap_families();

enum class CommandClass : std::uint8_t { kSolved = 0, kTrap = 1, kNeutral = 2 };

// The class of `command` in the family named `family` (compared byte for
// byte; an unknown name makes every command neutral). The command is
// lower-cased (Unicode) and tested by substrings: the solving test first,
// then the trap test.
CommandClass classify_trap_command(std::string_view family, std::string_view command);

// What the world answers to a command of class `c` in `family`.
std::string_view observation_for(const TrapFamily& family, CommandClass c);

}  // namespace quorvane::cli::evals
