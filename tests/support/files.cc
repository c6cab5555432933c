#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace quorvane::test {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path fixtures_dir() {
  // Found from this file's own path. A compiler cache may hand the compiler
  // a path relative to the build directory; the test binary lives there, so
  // it anchors such a path.
  std::filesystem::path here(__FILE__);
  if (here.is_relative()) {
    std::error_code ec;
    here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / here;
  }
  return (here.parent_path() / "../fixtures").lexically_normal();
}

}  // namespace quorvane::test
