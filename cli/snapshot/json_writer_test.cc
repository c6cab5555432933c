// The byte-exact JSON writer: doubles, string escapes, key order.
#include "cli/snapshot/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <limits>

#include "cli/snapshot/snapshot_test_util.h"

namespace quorvane::snapshot {
namespace {

// Each input beside the text the writer gives for it, as a golden file.
TEST(JsonDoubleTest, FormatTableMatchesGoldenFile) {
  // The labels cover both zero signs, short fractions, the rounding residue of 0.1 + 0.2, small
  // and large magnitudes near likely notation switches, the double extremes and the non-finite
  // values.
  const std::pair<const char*, double> inputs[] = {
      {"0.0", 0.0},
      {"-0.0", -0.0},
      {"1", 1.0},
      {"100", 100.0},
      {"0.5", 0.5},
      {"0.85", 0.85},
      {"12.25", 12.25},
      {"-2.5", -2.5},
      {"123.456", 123.456},
      {"0.1 + 0.2", 0.1 + 0.2},
      {"1e-5", 1e-5},
      {"0.000012345", 0.000012345},
      {"1.2345e-6", 1.2345e-6},
      {"1e-6", 1e-6},
      {"2.5e-7", 2.5e-7},
      {"1e15", 1e15},
      {"1e15 + 0.5", 1e15 + 0.5},
      {"9999999999999998", 9999999999999998.0},
      {"1e16", 1e16},
      {"1.5e16", 1.5e16},
      {"123456789012345680", 123456789012345680.0},
      {"-1e21", -1e21},
      {"1e100", 1e100},
      {"max", std::numeric_limits<double>::max()},
      {"min normal", std::numeric_limits<double>::min()},
      {"min subnormal", std::numeric_limits<double>::denorm_min()},
      {"nan", std::nan("")},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
  };
  std::string table;
  // Each row is the label, a tab, the writer's text and a newline; the label keeps rows readable
  // when the golden comparison differs.
  for (const auto& [label, v] : inputs) table += std::string(label) + "\t" + format_json_double(v) + "\n";
  test::expect_golden(table, "doubles.golden.tsv");
}

// Uniform random bit patterns reach subnormals, huge exponents and long mantissas. Seed 7 makes
// every run draw the same 20000 values.
TEST(JsonDoubleTest, EveryWrittenValueReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    // memcpy reinterprets the bits without breaking C++ aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    // NaN never compares equal and infinities have no finite text, so only finite values can check
    // a round trip.
    if (!std::isfinite(v)) continue;
    const std::string text = format_json_double(v);
    // strtod must return the very same double, which shows the writer's digits lose nothing; the
    // text is printed on a mismatch.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(JsonStringTest, EscapesOnlyQuoteBackslashAndControls) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  std::string out;
  append_json_string(out, all);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  out.clear();
  // Only the quote and the backslash are escaped here; the slash, byte 0x7f, the multi-byte UTF-8
  // characters and the trailing three-byte sequence pass through as written.
  append_json_string(out, "q\" b\\ / \x7f é 😀 \xe2\x80\xa8");
  EXPECT_EQ(out, "\"q\\\" b\\\\ / \x7f é 😀 \xe2\x80\xa8\"");
}

// Byte order puts "Z" (0x5A) before "a" (0x61), and "é", whose first UTF-8 byte is above 0x7F,
// after every ASCII key.
TEST(JsonRecordTest, KeysComeOutInByteOrderWhateverTheOrderSet) {
  JsonRecord r;
  r.set("type", "x").set("to_id", "t").set("strata_count", std::int64_t{3}).set("strata", nullptr);
  r.set("é", true).set("Z", 1.0).set("a", false).set("type", "edge");  // a later set replaces
  // A double renders with a fraction ("1.0") while an int64 does not ("3"). The repeated "type"
  // leaves one key, holding the later value.
  EXPECT_EQ(r.render(), R"({"Z":1.0,"a":false,"strata":null,"strata_count":3,"to_id":"t","type":"edge","é":true})");
  // A record with no keys renders as an empty object.
  EXPECT_EQ(JsonRecord{}.render(), "{}");
}

// Unlike JsonRecord, JsonWriter keeps keys in call order and inserts the commas between members
// and elements itself.
TEST(JsonWriterTest, WritesInDeclaredOrderWithNesting) {
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .key("format_version").integer(1)
      .key("parent").null()
      .key("counts").begin_object().key("edges").unsigned_integer(18446744073709551615ULL).key("chunks").integer(-4)
      .end_object()
      .key("list").begin_array().number(0.5).boolean(true).string("s").begin_array().end_array().end_array()
      .key("raw").raw("{\"k\":[]}")
      .end_object();
  EXPECT_EQ(out, R"({"format_version":1,"parent":null,"counts":{"edges":18446744073709551615,"chunks":-4},)"
                 R"("list":[0.5,true,"s",[]],"raw":{"k":[]}})");
}

}  // namespace
}  // namespace quorvane::snapshot
