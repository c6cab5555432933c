// The `quorvane` executable: hands its arguments to the command-line entry.
#include <string>
#include <vector>

#include "cli/app/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::cli::cli_main(args);
}
