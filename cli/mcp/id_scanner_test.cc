#include "cli/mcp/id_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "cli/mcp/jsonrpc.h"

namespace quorvane::mcp {
namespace {

struct IdCase {
  std::string line;
  std::string id;  // what the scanner reports
};

std::string scan(const std::string& line, std::size_t chunk) {
  IdScanner scanner;
  for (std::size_t at = 0; at < line.size(); at += chunk) scanner.feed(std::string_view(line).substr(at, chunk));
  return scanner.id_json();
}

TEST(IdScanner, FindsTheTopLevelIdWhereverItStands) {
  const std::string long_id(1100, 'x');
  const IdCase cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", "1"},
      {R"({"method":"x","params":{"id":9,"a":[1,{"id":2}],"s":"}"},"jsonrpc":"2.0","id":"req-7"})", R"("req-7")"},
      {R"({"id":"a\"b\\c","method":"x"})", R"("a\"b\\c")"},
      {R"({"id":"ünï"})", R"("ünï")"},
      {" { \"id\" :\t-12 , \"method\":\"x\" } ", "-12"},
      {R"({"id":1,"id":"two"})", R"("two")"},
      // Nothing usable: no id, another kind of value, an id only nested or
      // inside a string, a line that is no object.
      {R"({"id":"one","id":{}})", "null"},
      {R"({"id":1.5})", "null"},
      {R"({"id":1e3})", "null"},
      {R"({"id":true})", "null"},
      {R"({"id":null})", "null"},
      {R"({"id":[1]})", "null"},
      {R"({"params":"{\"id\":5}","method":"x"})", "null"},
      {R"({"params":{"id":5}})", "null"},
      {R"({"idx":1,"i":2})", "null"},
      {R"({"\u0069d":4})", "null"},
      {R"([{"id":1}])", "null"},
      {R"("id")", "null"},
      {"{}", "null"},
      {"", "null"},
      {"{\"id\":\"" + long_id + "\"}", "null"},
      // A line cut short: what was complete counts.
      {R"({"id":"x-1","params":{"text":"abc)", R"("x-1")"},
      {R"({"params":{"text":"abc)", "null"},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : {c.line.size() + 1, std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(scan(c.line, chunk), c.id) << c.line << " in pieces of " << chunk;
    }
    // Where the line parses, the parser sees the same id.
    const auto parsed = McpMessage::parse(c.line);
    if (const auto* m = std::get_if<McpMessage>(&parsed)) {
      EXPECT_EQ(m->id_json(), c.id) << c.line;
    }
  }
}

}  // namespace
}  // namespace quorvane::mcp
