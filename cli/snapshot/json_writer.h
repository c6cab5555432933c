// The one JSON writer of snapshots, commits and sync: compact, byte-exact
// output that the content hashes of commits depend on.
//
// Format, everywhere:
// - no blank, tab or line break between tokens;
// - strings are UTF-8 written as they are, except that the quotation mark
//   and the backslash are escaped, U+0008/09/0A/0C/0D are written \b \t \n
//   \f \r, and every other character below U+0020 as \u00xx (lowercase hex);
//   the solidus, U+007F and non-ASCII characters are never escaped;
// - integers in plain decimal;
// - doubles as the shortest digit string that reads back as the same value
//   (see `append_json_double`), and null when not finite.
//
// `JsonWriter` writes objects and arrays in the order the caller gives
// (records with a declared field order); `JsonRecord` is a flat object whose
// keys are written in ascending byte order whatever order they were set in
// (free-form maps and the snapshot records).
//
// Everything here is a pure function of its input; objects are not shared
// between threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::snapshot {

// Appends `text` as a JSON string literal (quotes included). The bytes are
// copied as they are apart from the escapes above; callers check UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Appends a 64-bit integer in decimal ("-" for negatives, no leading zeros).
void append_json_int(std::string& out, std::int64_t v);
void append_json_uint(std::string& out, std::uint64_t v);

// Appends a double: the shortest digits that read back as `v` (the nearest
// to the exact value among equally short ones), laid out by the decimal
// exponent e of the first digit:
// - zero is 0.0 (negative zero -0.0);
// - for -5 <= e <= 15 positional, with at least one digit after the point
//   (1.0, 100.0, 0.85, 0.00001);
// - otherwise d[.ddd]e+N or d[.ddd]e-N (1e+16, 1.5e+16, 1e-6, 2.5e-7);
// - NaN and infinities are written as null.
void append_json_double(std::string& out, double v);

// The text append_json_double writes for `v`.
std::string format_json_double(double v);

// A compact writer for values in the caller's order. Commas and the colon
// after a key are placed automatically; the caller balances begin/end and
// puts a key() before every value inside an object.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);

  JsonWriter& string(std::string_view v);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& unsigned_integer(std::uint64_t v);
  JsonWriter& number(double v);  // null when not finite
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // A value that is already JSON text, copied as it stands.
  JsonWriter& raw(std::string_view json);

 private:
  void before_value();

  std::string& out_;
  // One entry per open object or array: true until its first member.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// One JSON scalar of a record. Strings are views: what they point at must
// outlive the rendering of the record that holds them.
using JsonScalar = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string_view>;

// The scalar for an optional value: null when absent.
template <class T>
JsonScalar json_optional(const std::optional<T>& v) {
  if (!v) return nullptr;
  return JsonScalar(*v);
}

// A flat JSON object built as a map from key to scalar and written with its
// keys in ascending order of their UTF-8 bytes (a key that is a prefix of
// another first). Keys are views, like string values.
class JsonRecord {
 public:
  JsonRecord() = default;
  JsonRecord(std::initializer_list<std::pair<std::string_view, JsonScalar>> fields);

  // Sets `key`, replacing an earlier value of the same key.
  JsonRecord& set(std::string_view key, JsonScalar value);

  void render_to(std::string& out) const;
  std::string render() const;

 private:
  std::vector<std::pair<std::string_view, JsonScalar>> fields_;
};

}  // namespace quorvane::snapshot
