/*
 * Scans JSON text byte by byte, across any number of feed calls, for the "id" member of a
 * top-level object without building a document. depth_ separates the top level from nested values,
 * which are skipped, and expect_ tracks what may come next; kNothing ends the scan for good. The
 * raw text of the last top-level id is kept in id_, and id_json turns it into JSON.
 */
#include "cli/mcp/id_scanner.h"

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

constexpr std::size_t kMaxIdBytes = 1024;
constexpr std::size_t kEscapedKey = static_cast<std::size_t>(-1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void IdScanner::start_value(char c) {
  // key_ keeps at most three characters while key_length_ counts all of them, so keys such as
  // "idx" or "i" do not match. A key that held an escape never matches.
  const bool is_id = key_length_ == 2 && key_ == "id";
  if (is_id) id_.clear();  // a later "id" replaces an earlier one, usable or not
  capturing_ = false;
  value_.clear();
  if (c == '{' || c == '[') {
    // Depth 2 means one level inside the object. The skipping branch in feed returns to depth 1
    // and kAfterValue at the matching close.
    depth_ = 2;
    return;
  }
  capturing_ = is_id;
  if (capturing_) value_ += c;
  if (c == '"') {
    in_string_ = true;
  } else {
    in_number_ = true;  // a number, or a literal such as true
  }
}

void IdScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (expect_ == Expect::kNothing) return;
    if (in_string_) {
      if (capturing_) {
        value_ += c;
        // A captured id longer than 1024 bytes is dropped, leaving id_ empty, which id_json
        // reports as null.
        if (value_.size() > kMaxIdBytes) {
          capturing_ = false;
          value_.clear();
        }
      }
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
        if (in_key_) key_length_ = kEscapedKey;
      } else if (c == '"') {
        in_string_ = false;
        if (in_key_) {
          in_key_ = false;
          expect_ = Expect::kColon;
        } else if (depth_ == 1) {
          if (capturing_) id_ = value_;
          capturing_ = false;
          expect_ = Expect::kAfterValue;
        }
      } else if (in_key_ && key_length_ != kEscapedKey) {
        ++key_length_;
        if (key_.size() < 3) key_ += c;
      }
      continue;
    }
    if (in_number_) {
      if (!is_space(c) && c != ',' && c != '}' && c != ']') {
        if (capturing_) {
          value_ += c;
          if (value_.size() > kMaxIdBytes) {
            capturing_ = false;
            value_.clear();
          }
        }
        continue;
      }
      // The byte that ended a number or literal is not consumed here. It falls through, so a comma
      // or closing brace is still handled below.
      in_number_ = false;
      if (capturing_) id_ = value_;
      capturing_ = false;
      expect_ = Expect::kAfterValue;
    }
    if (is_space(c)) continue;
    if (depth_ == 0) {
      if (expect_ == Expect::kStart && c == '{') {
        depth_ = 1;
        expect_ = Expect::kKey;
      } else {
        expect_ = Expect::kNothing;
      }
      continue;
    }
    if (depth_ > 1) {
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        if (--depth_ == 1) expect_ = Expect::kAfterValue;
      }
      continue;
    }
    switch (expect_) {
      case Expect::kKey:
        if (c == '"') {
          in_string_ = true;
          in_key_ = true;
          key_.clear();
          key_length_ = 0;
        } else {
          expect_ = Expect::kNothing;  // "}" of an empty object, or no JSON
        }
        break;
      case Expect::kColon:
        expect_ = c == ':' ? Expect::kValue : Expect::kNothing;
        break;
      case Expect::kValue:
        start_value(c);
        break;
      case Expect::kAfterValue:
        expect_ = c == ',' ? Expect::kKey : Expect::kNothing;  // "}" ends the object
        break;
      case Expect::kStart:
      case Expect::kNothing:
        break;
    }
  }
}

std::string IdScanner::id_json() const {
  if (id_.empty()) return "null";
  // A string id is captured with its quotes, so parsing yields the string. Unparsable text,
  // floats, booleans and null all give null, and the replace handler substitutes any invalid UTF-8
  // when dumping.
  const nlohmann::json id = nlohmann::json::parse(id_, nullptr, /*allow_exceptions=*/false);
  if (!id.is_string() && !id.is_number_integer()) return "null";
  return id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvane::mcp
