// Prints the digest of what the dynamic loader takes from a run-time library file
// (loadedImageDigest), as the initialiser of a C++ byte array: the build compiles it into the
// installer, which then loads only a file with the same digest.
//   runtime_digest_tool <library file>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "binding/image/image.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: runtime_digest_tool LIBRARY\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "runtime_digest_tool: %s cannot be opened\n", argv[1]);
    return 1;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const auto digest = zelk::loadedImageDigest(bytes.data(), bytes.size());
  if (!digest) {
    std::fprintf(stderr, "runtime_digest_tool: %s: no ELF file with loadable segments\n", argv[1]);
    return 1;
  }
  for (const unsigned char byte : *digest) std::printf("0x%02x, ", byte);
  std::printf("\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
