// The program's fixed usage texts.
#pragma once

#include <string_view>

namespace quorvane::cli {

// The main usage text that `help`, `-h` and `--help` print: 59 lines, each
// ending with a newline.
std::string_view main_usage_text();

// The usage text of the configuration commands, shown after a `setconfig`
// usage error: seven lines, without a newline after the last.
std::string_view config_usage_text();

}  // namespace quorvane::cli
