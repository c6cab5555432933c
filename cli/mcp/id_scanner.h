// The id of a JSON-RPC message too long to be parsed: the bytes of the line
// pass through the scanner as they stream by, without being held, and it
// keeps the value of the top-level member "id". The answer to an overlong
// request can then carry the request's id, wherever in the line it stands,
// so the client is not left waiting for its own timeout.
// Not thread-safe; one scanner per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::mcp {

class IdScanner {
 public:
  // The next bytes of the line (without its line feed).
  void feed(std::string_view bytes);

  // The id as compact JSON text ("7", "\"abc\"") when the line is a JSON
  // object whose top-level member "id" (written without escapes) was a
  // string or an integer; "null" otherwise (no such member, another kind of
  // value, a line that is no object, an id longer than 1 KiB). A member
  // named twice counts with its last value.
  std::string id_json() const;

 private:
  enum class Expect { kStart, kKey, kColon, kValue, kAfterValue, kNothing };

  void start_value(char c);

  Expect expect_ = Expect::kStart;
  int depth_ = 0;           // nesting depth; the top-level object is depth 1
  bool in_string_ = false;  // inside a string, at any depth
  bool escaped_ = false;    // the previous byte of that string was a backslash
  bool in_key_ = false;     // the string is a key of the top-level object
  bool in_number_ = false;  // inside a number that is a top-level value
  bool capturing_ = false;  // the current top-level value is the id's
  std::string key_;         // the key being read (up to 3 bytes kept)
  std::size_t key_length_ = 0;
  std::string value_;       // the id's raw text as it is captured
  std::string id_;          // the last complete id value
};

}  // namespace quorvane::mcp
