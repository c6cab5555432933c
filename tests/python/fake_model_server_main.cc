// The fake OpenAI-style model service as a program of its own, for the
// Python tests: serves on 127.0.0.1, prints its base URL on one line of
// stdout, and stops when its stdin closes (so it never outlives the test).
//
//   quorvane_fake_model_server [--latency-ms N] [--reply TEXT]
//
// --latency-ms delays every reply; --reply is the chat content answered to
// every chat request (default: an empty JSON object).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/support/fake_model_server.h"

int main(int argc, char** argv) {
  long latency_ms = 0;
  std::string reply = "{}";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--latency-ms" && i + 1 < argc) {
      latency_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--reply" && i + 1 < argc) {
      reply = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--latency-ms N] [--reply TEXT]\n", argv[0]);
      return 2;
    }
  }
  quorvane::test::FakeModelServer server({.default_reply = reply});
  server.set_latency(std::chrono::milliseconds(latency_ms));
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
