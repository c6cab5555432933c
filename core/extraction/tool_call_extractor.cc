#include "core/extraction/tool_call_extractor.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <vector>

#include "core/extraction/rfc3339.h"
#include "core/extraction/tool_names.h"
#include "core/session/text.h"
#include "core/store/store.h"
#include "core/text/tokenizer.h"
#include "core/util/clock.h"
#include "core/util/json_parse.h"
#include "core/util/log.h"
#include "core/util/text.h"

namespace quorvane::extraction {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "quorvane::extractor";

// Looked for in each line of the start of an observation's output.
constexpr std::array<std::string_view, 18> kFailureMarkers = {
    "error[", "error:", "Error:", "ERROR:", "panic:", "thread 'main' panicked",
    "Traceback (most recent call last)", "exit: 1", "exit code: 1", "Process exited with non-zero",
    "test failed", "tests failed", "FAILED ", "command not found", "Permission denied", "fatal:",
    "compilation failed", "could not compile"};

// Looked for anywhere in a result.
constexpr std::array<std::string_view, 33> kFailureWords = {
    "error", "Error", "ERROR", "failed", "Failed", "FAILED", "panic", "Panic", "traceback", "Traceback",
    "exception", "Exception", "denied", "Permission denied", "not found", "No such file", "fatal", "FATAL",
    "exit: 1", "exit code: 1", "exit code 1", "cannot find", "cannot resolve", "unresolved",
    "compilation failed", "test failed", "tests failed", "FAILED (", "command not found", "timeout",
    "timed out", "conflict", "CONFLICT"};

constexpr std::array<std::string_view, 3> kFailureStatuses = {"failure", "timeout", "error"};
constexpr std::string_view kSuccessStatus = "success";

constexpr std::array<std::string_view, 5> kDetailKeys = {"command", "file_path", "target_file", "target_directory",
                                                         "prompt"};
// Detail keys whose value is a path: shortened from the left, so that the file name stays.
constexpr std::array<std::string_view, 3> kPathKeys = {"file_path", "target_file", "target_directory"};

// The lines of a patch (the format Codex's apply_patch reads) that name a file it changes.
constexpr std::array<std::string_view, 3> kPatchFileHeaders = {"*** Update File: ", "*** Add File: ",
                                                               "*** Delete File: "};
constexpr std::string_view kPatchStart = "*** Begin Patch";
constexpr std::string_view kApplyPatch = "apply_patch";

// Rows of keywords; unused slots stay empty and never match.
using Words = std::array<std::string_view, 4>;

struct TagRow {
  std::string_view tag;
  Words words;
};
constexpr TagRow kTaskTags[] = {
    {"code-edit", {"replace", "edit", "write"}},
    {"testing", {"test"}},
    {"build", {"build", "cargo", "compile"}},
    {"vcs", {"git", "commit", "push"}},
    {"deploy", {"deploy", "docker"}},
    {"search", {"search", "grep", "find"}},
};
constexpr std::string_view kGeneralTag = "general";

struct ConfirmRow {
  std::string_view tool;
  Words words;
};
constexpr ConfirmRow kConfirmations[] = {
    {"write", {"written", "created", "has been written", "file "}},
    {"search_replace", {"updated", "has been updated", "replaced"}},
    {"run_terminal_command", {"exit:", "stdout", "stderr"}},
    {"spawn_subagent", {"subagent", "completed", "returned"}},
};

constexpr std::size_t kOutcomeChars = 200;
constexpr std::size_t kDetailChars = 50;
constexpr std::size_t kMinConfirmPieceBytes = 4;
constexpr double kHighConfidence = 0.7;

// Whether `text` holds any of the non-empty `words` (case-sensitive substring test).
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return !w.empty() && text.find(w) != text.npos; });
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `word` occurs in `name` with no ASCII letter or digit right before or after it.
bool contains_word(std::string_view name, std::string_view word) {
  for (std::size_t at = name.find(word); at != name.npos; at = name.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !is_ascii_alnum(name[at - 1])) && (after == name.size() || !is_ascii_alnum(name[after]))) {
      return true;
    }
  }
  return false;
}

enum class CallKind { kObservation, kMutating, kOther };

CallKind classify(std::string_view name) {
  // Observation first: a name holding both kinds is an observation.
  if (contains_any(name, tool_names::kObservationTools)) return CallKind::kObservation;
  for (std::string_view word : tool_names::kMutatingTools) {
    if (contains_word(name, word)) return CallKind::kMutating;
  }
  for (std::string_view word : tool_names::kAgentEditTools) {
    if (contains_word(name, word)) return CallKind::kMutating;
  }
  return CallKind::kOther;
}

// Whether any line of the first 200 characters of `output` holds a failure marker.
bool shows_failure_marker(std::string_view output) {
  std::string_view head = first_chars(output, kOutcomeChars);
  while (true) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (contains_any(line, kFailureMarkers)) return true;
    if (nl == head.npos) return false;
    head.remove_prefix(nl + 1);
  }
}

std::string compact_text(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string value_text(const Json& v) {
  if (const auto* s = v.get_ptr<const std::string*>()) return *s;
  return compact_text(v);
}

// The detail shown between the parentheses of a decision text, before cutting.
struct Detail {
  std::string text;
  bool is_path = false;  // a path or a list of paths: cut from the left
};

// The files a patch changes, in order and each once, joined by ", "; empty
// when it names none.
std::string patched_files(std::string_view patch) {
  std::vector<std::string_view> files;
  while (!patch.empty()) {
    const std::size_t nl = patch.find('\n');
    std::string_view line = patch.substr(0, nl);
    patch = nl == patch.npos ? std::string_view() : patch.substr(nl + 1);
    for (std::string_view header : kPatchFileHeaders) {
      if (!line.starts_with(header)) continue;
      std::string_view file = line.substr(header.size());
      while (!file.empty() && (file.back() == '\r' || file.back() == ' ')) file.remove_suffix(1);
      if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
      break;
    }
  }
  std::string out;
  for (std::string_view file : files) {
    if (!out.empty()) out += ", ";
    out += file;
  }
  return out;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The patch a shell command applies: a "command" argument vector that runs
// apply_patch itself (["apply_patch", patch]) or runs a shell script that
// begins with it (["bash", "-lc", "apply_patch <<'EOF' ..."]), or a "command"
// or "cmd" script that begins with it. nullopt for any other command.
std::optional<std::string_view> shell_patch(const Json& arguments) {
  const auto& members = arguments.get_ref<const Json::object_t&>();
  auto script_patch = [](const Json& v) -> std::optional<std::string_view> {
    const auto* script = v.get_ptr<const std::string*>();
    if (script == nullptr || !skip_blanks(*script).starts_with(kApplyPatch)) return std::nullopt;
    return std::string_view(*script);
  };
  if (auto it = members.find("command"); it != members.end()) {
    const Json& command = it->second;
    if (!command.is_array()) return script_patch(command);
    const auto* program = command.empty() ? nullptr : command[0].get_ptr<const std::string*>();
    if (command.size() == 2 && program != nullptr && *program == kApplyPatch) {
      if (const auto* patch = command[1].get_ptr<const std::string*>()) return std::string_view(*patch);
      return std::nullopt;
    }
    if (command.size() >= 3) {
      const auto* flag = command[command.size() - 2].get_ptr<const std::string*>();
      if (flag != nullptr && flag->starts_with('-') && flag->find('c') != flag->npos) return script_patch(command.back());
    }
    return std::nullopt;
  }
  if (auto it = members.find("cmd"); it != members.end()) return script_patch(it->second);
  return std::nullopt;
}

// Whether a command call (by its argument text) applies a patch through the shell.
bool runs_apply_patch(std::string_view arguments) {
  if (arguments.find(kApplyPatch) == arguments.npos) return false;  // the common case, without parsing
  auto parsed = parse_json_value(arguments, kLenientJson);
  return parsed && parsed->is_object() && shell_patch(*parsed).has_value();
}

// A detail that is a whole patch names the files it changes instead.
Detail patch_or(Detail detail) {
  if (!skip_blanks(detail.text).starts_with(kPatchStart)) return detail;
  std::string files = patched_files(detail.text);
  if (files.empty()) return detail;
  return {std::move(files), true};
}

Detail call_detail(std::string_view arguments) {
  auto parsed = parse_json_value(arguments, kLenientJson);
  if (!parsed || !parsed->is_object() || parsed->empty()) return patch_or({std::string(arguments)});
  if (auto patch = shell_patch(*parsed)) {
    if (std::string files = patched_files(*patch); !files.empty()) return {std::move(files), true};
  }
  const auto& members = parsed->get_ref<const Json::object_t&>();
  for (std::string_view key : kDetailKeys) {
    if (auto it = members.find(key); it != members.end()) {
      const bool is_path = std::find(kPathKeys.begin(), kPathKeys.end(), key) != kPathKeys.end();
      return patch_or({value_text(it->second), is_path});
    }
  }
  return patch_or({value_text(members.begin()->second)});  // keys are held in byte order
}

// A path longer than the detail's length: "..." and its last characters.
std::string keep_last_chars(std::string_view text, std::size_t n) {
  const std::size_t count = char_count(text);
  if (count <= n) return std::string(text);
  return "..." + std::string(text.substr(first_chars(text, count - n).size()));
}

// Unicode letters and digits, and "-", "." and "_": the characters of a confirmation piece.
bool is_piece_char(UChar32 c) {
  if (c == '-' || c == '.' || c == '_') return true;
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool detail_piece_confirms(std::string_view detail, std::string_view result) {
  const char* s = detail.data();
  const auto n = static_cast<std::int32_t>(detail.size());
  std::int32_t i = 0;
  std::int32_t piece_start = 0;
  auto piece_found = [&](std::int32_t end) {
    const auto len = static_cast<std::size_t>(end - piece_start);
    return len >= kMinConfirmPieceBytes &&
           result.find(detail.substr(static_cast<std::size_t>(piece_start), len)) != result.npos;
  };
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !is_piece_char(c)) {
      if (piece_found(at)) return true;
      piece_start = i;
    }
  }
  return piece_found(n);
}

// The session's completions, handed out to calls: by call id where the
// completion names one, else by exact tool name, first come first served.
// An id pairs together with the tool name: where a log gives two calls one
// id, the reader named the call it meant. Each completion serves at most one
// call. Linear in the number of completions.
class CompletionQueue {
 public:
  explicit CompletionQueue(const std::deque<session::ToolCompletion>& completions)
      : items_(completions.begin(), completions.end()) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].call_id) {
        by_id_[id_key(*items_[i].call_id, items_[i].tool_name)].push_back(i);
      } else {
        by_name_[items_[i].tool_name].push_back(i);
      }
    }
  }

  // The completion of `call`: the first one naming its id and tool, else the
  // first one without an id for its tool name; nullopt when there is none left.
  std::optional<session::ToolCompletion> take(const session::ToolCallEntry& call) {
    if (auto c = pop(by_id_, id_key(call.id, call.name))) return c;
    return pop(by_name_, call.name);
  }

 private:
  using Index = std::unordered_map<std::string, std::deque<std::size_t>>;

  static std::string id_key(std::string_view id, std::string_view name) {
    std::string key(id);
    key.push_back('\0');
    key += name;
    return key;
  }

  std::optional<session::ToolCompletion> pop(Index& index, const std::string& key) {
    auto it = index.find(key);
    if (it == index.end() || it->second.empty()) return std::nullopt;
    const std::size_t i = it->second.front();
    it->second.pop_front();
    return std::move(items_[i]);
  }

  std::vector<session::ToolCompletion> items_;
  Index by_id_;
  Index by_name_;
};

struct Label {
  std::string_view discovered_by;
  double confidence;
};

Label label_for(bool failure, bool success_status, bool confirms) {
  if (failure) return confirms ? Label{"rule", 0.8} : Label{"rule", 0.65};
  if (success_status) return confirms ? Label{"llm_inferred", 0.55} : Label{"temporal", 0.4};
  return confirms ? Label{"llm_inferred", 0.5} : Label{"temporal", 0.3};
}

}  // namespace

bool tool_result_confirms(std::string_view decision_text, std::string_view result_text) {
  const std::string decision = to_lower(decision_text);
  const std::string result = to_lower(result_text);
  const std::size_t open = decision.find('(');
  const std::size_t close = decision.rfind(')');
  if (open != decision.npos && close != decision.npos && close > open) {
    if (detail_piece_confirms(std::string_view(decision).substr(open + 1, close - open - 1), result)) return true;
  }
  for (const auto& row : kConfirmations) {
    if (decision.find(row.tool) != decision.npos && contains_any(result, row.words)) return true;
  }
  return false;
}

std::set<std::string> mutating_tool_tokens() {
  std::set<std::string> tokens;
  for (std::string_view name : tool_names::kMutatingTools) {
    for (auto& t : tokenize(name, /*split_camel_case=*/false)) tokens.insert(std::move(t));
  }
  return tokens;
}

std::string tool_call_decision_text(const session::ToolCallEntry& call) {
  const Detail detail = call_detail(call.arguments);
  return fmt::format("{}({})", call.name,
                     detail.is_path ? keep_last_chars(detail.text, kDetailChars)
                                    : truncate_chars(detail.text, kDetailChars, "..."));
}

std::string_view tool_call_task_tag(std::string_view name, std::string_view arguments) {
  // Only ASCII words are looked for, so folding ASCII case is exactly Unicode lower-casing here.
  const std::string text = session::fold_for_ascii_search(fmt::format("{} {}", name, arguments));
  for (const auto& row : kTaskTags) {
    if (contains_any(text, row.words)) return row.tag;
  }
  return kGeneralTag;
}

RuleExtractStats extract_tool_call_edges(const store::CausalStore& store, const session::ParsedSession& session) {
  RuleExtractStats stats;
  stats.calls_seen = session.tool_calls.size();
  CompletionQueue completions(session.completions);
  const std::int64_t now = unix_now();

  for (const session::ToolCallEntry& call : session.tool_calls) {
    CallKind kind = classify(call.name);
    if (kind == CallKind::kObservation && runs_apply_patch(call.arguments)) kind = CallKind::kMutating;
    if (kind == CallKind::kOther) {
      ++stats.skipped;
      continue;
    }
    const auto found = session.results.find(call.id);
    if (found == session.results.end()) {
      if (kind == CallKind::kObservation) ++stats.skipped;
      continue;  // a state-changing call without a result is not counted at all
    }
    const std::string result = result_value_text(found->second);

    // Every call with a result takes its completion, so that the next call
    // of the same tool finds its own.
    std::optional<session::ToolCompletion> completion = completions.take(call);
    const bool failure_status =
        completion && std::find(kFailureStatuses.begin(), kFailureStatuses.end(), completion->status) !=
                          kFailureStatuses.end();
    const bool success_status = completion && completion->status == kSuccessStatus;
    // Where the log itself says how the call ended, that decides; the words
    // of the result only speak where it says nothing (file contents and
    // command output hold "error" as often as not).
    const bool logged = completion && completion->status_from_log && (failure_status || success_status);

    if (kind == CallKind::kObservation && !(logged ? failure_status : shows_failure_marker(result))) {
      ++stats.skipped;
      continue;
    }

    const std::string decision = tool_call_decision_text(call);

    std::int64_t event_time = now;
    if (completion && completion->timestamp) {
      if (auto t = parse_rfc3339_utc(*completion->timestamp)) event_time = *t;
    }

    const bool failure = failure_status || (!logged && contains_any(result, kFailureWords));
    const bool confirms = tool_result_confirms(decision, result);
    const Label label = label_for(failure, success_status, confirms);
    if (label.discovered_by == "llm_inferred") {
      ++stats.llm_inferred_pairs;
    } else if (label.confidence >= kHighConfidence) {
      ++stats.high_confidence;
    }

    const std::string_view task_tag = tool_call_task_tag(call.name, call.arguments);
    const std::string_view outcome = first_chars(result, kOutcomeChars);

    store::DecisionInput input;
    input.decision = decision;
    input.outcome = outcome;
    input.relation = "caused";
    input.confidence = label.confidence;
    input.task_tag = task_tag;
    input.discovered_by = label.discovered_by;
    input.event_time = event_time;
    auto written = store.record_decision_full(input);
    if (written.ok()) {
      ++stats.edges_inserted;
    } else {
      log::warn(kLogTarget, fmt::format("Failed to insert edge: {}", written.error().chain()));
    }
    ++stats.pairs;
  }
  return stats;
}

}  // namespace quorvane::extraction
