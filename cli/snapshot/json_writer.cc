/*
 * Produces the compact JSON text of snapshots. Free functions append escaped strings, integers and
 * doubles to a caller's string. JsonWriter adds comma and colon placement on top of them, using a
 * stack of per-container flags. Doubles come from to_chars scientific output, which
 * shortest_digits splits into digits and an exponent before append_json_double lays them out.
 * JsonRecord keeps key/scalar pairs in set order, and on render it sorts pointers to them by key
 * and writes them through a JsonWriter as one object.
 */
#include "cli/snapshot/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace quorvane::snapshot {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest round-trip digits of a finite, non-zero |v| and the decimal
// exponent of the first one: |v| = 0.d1d2d3... * 10^(exp + 1).
struct Digits {
  // A double needs at most 17 significant digits to round-trip, so 24 bytes hold any of them.
  char digits[24];
  int count = 0;
  int exp = 0;
};

// Example: -1234.5 is printed as "1.2345e+03", giving digits "12345", count 5 and exp 3.
Digits shortest_digits(double v) {
  // Scientific form without a precision gives the shortest round-trip digits,
  // the nearest to the exact value among ties: "d.ddde+XX".
  char buf[64];
  // The magnitude is printed without a sign; append_json_double writes the sign itself.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  // Exponent: "e", sign, digits.
  ++p;
  // Scientific to_chars always writes a sign after the "e", so one byte is skipped either way;
  // leading zeros such as "e-07" fold away in the loop below.
  const bool negative = *p == '-';
  ++p;
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  d.exp = negative ? -e : e;
  return d;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* run = text.data();
  const char* end = text.data() + text.size();
  // Bytes that need no escape are not copied one by one; they stay in the pending run from run to
  // p, and are appended in one call only when an escape interrupts them. Bytes at or above 0x80
  // pass through because c is unsigned.
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  // Flushes the run after the last escape, which is the whole text when nothing needed escaping.
  out.append(run, end);
  out += '"';
}

void append_json_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_json_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The sign is written before the zero test, so negative zero comes out as -0.0.
  if (std::signbit(v)) out += '-';
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(v);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  if (d.exp >= -5 && d.exp <= 15) {
    if (d.exp < 0) {
      // 0.000ddd
      out += "0.";
      // Example: 0.00012 has digits "12" and exp -4, giving "0." plus three zeros plus "12".
      out.append(static_cast<std::size_t>(-d.exp - 1), '0');
      out += digits;
      return;
    }
    const auto int_len = static_cast<std::size_t>(d.exp) + 1;
    // Example: 100 has digits "1" and exp 2 (int_len 3), giving "1", two padding zeros and ".0".
    // Example: 1234.5 takes the else branch as "1234" "." "5".
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
    return;
  }
  // Example: 1.5e16 has digits "15" and exp 16, giving 1.5e+16; 2.5e-7 gives 2.5e-7, since the
  // exponent is written without leading zeros.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += d.exp < 0 ? "e-" : "e+";
  append_json_int(out, d.exp < 0 ? -d.exp : d.exp);
}

std::string format_json_double(double v) {
  std::string out;
  append_json_double(out, v);
  return out;
}

// ---- JsonWriter ---------------------------------------------------------

void JsonWriter::before_value() {
  // A value right after a key follows the colon directly and clears the flag. Otherwise, inside a
  // container, every member after the first is preceded by a comma; at top level, with an empty
  // stack, nothing is added.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  // Keys count as members for comma placement. The flag set below makes the next value skip its
  // own comma.
  before_value();
  append_json_string(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  before_value();
  append_json_int(out_, v);
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  append_json_uint(out_, v);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  before_value();
  append_json_double(out_, v);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  // The text is copied unchecked but counts as one value, so the comma logic still applies.
  out_ += json;
  return *this;
}

// ---- JsonRecord ---------------------------------------------------------

JsonRecord::JsonRecord(std::initializer_list<std::pair<std::string_view, JsonScalar>> fields) {
  fields_.reserve(fields.size());
  // Going through set means a repeated key in the list keeps its first position and takes the
  // later value.
  for (const auto& [k, v] : fields) set(k, v);
}

JsonRecord& JsonRecord::set(std::string_view key, JsonScalar value) {
  // A linear scan keeps keys unique, and that uniqueness lets the unstable sort in render_to still
  // give one fixed order. Only the view is stored, not the key's bytes.
  for (auto& field : fields_) {
    if (field.first == key) {
      field.second = value;
      return *this;
    }
  }
  fields_.emplace_back(key, value);
  return *this;
}

void JsonRecord::render_to(std::string& out) const {
  // string_view compares bytes as unsigned char, so this is UTF-8 byte order
  // with a prefix before its extensions. Records have a dozen fields: sort
  // pointers on the stack.
  constexpr std::size_t kInline = 16;
  using Field = std::pair<std::string_view, JsonScalar>;
  const Field* inline_order[kInline];
  std::vector<const Field*> heap_order;
  // Up to 16 fields are sorted in a stack array; more than that spill into the heap vector.
  const Field** order = inline_order;
  if (fields_.size() > kInline) {
    heap_order.resize(fields_.size());
    order = heap_order.data();
  }
  std::size_t estimate = 2;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    order[i] = &fields_[i];
    // 28 bytes per field is a reserve guess for quotes, colon, comma and a scalar's text; string
    // values add their length.
    estimate += fields_[i].first.size() + 28;
    if (const auto* text = std::get_if<std::string_view>(&fields_[i].second)) estimate += text->size();
  }
  std::sort(order, order + fields_.size(), [](const Field* a, const Field* b) { return a->first < b->first; });
  out.reserve(out.size() + estimate);

  JsonWriter w(out);
  w.begin_object();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field* f = order[i];
    w.key(f->first);
    std::visit(
        [&w](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Each variant alternative maps to one writer call, and string_view falls through to the
          // last branch.
          if constexpr (std::is_same_v<T, std::nullptr_t>) w.null();
          else if constexpr (std::is_same_v<T, bool>) w.boolean(v);
          else if constexpr (std::is_same_v<T, std::int64_t>) w.integer(v);
          else if constexpr (std::is_same_v<T, double>) w.number(v);
          else w.string(v);
        },
        f->second);
  }
  w.end_object();
}

// Renders into a fresh string; render_to appends after whatever out already holds.
std::string JsonRecord::render() const {
  std::string out;
  render_to(out);
  return out;
}

}  // namespace quorvane::snapshot
