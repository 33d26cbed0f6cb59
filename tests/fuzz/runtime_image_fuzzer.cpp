// libFuzzer target for the binding's reader of a run-time library file: the marker check and the
// digest of what the dynamic loader takes, on any bytes, as a file that anyone put on PATH may
// hold. The comparison with the installer's own digest is left out: no input would pass it.
// Besides reading nothing outside the input (the sanitizers watch), the reader keeps what makes
// the digest worth having: the section table's fields of the ELF header do not count, and bytes
// after an image that has a digest or passes the check change neither.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "binding/image/image.hpp"
#include "console/build_marker.hpp"

namespace {

// The ELF header's section table fields: offset, entry size, count and name table index.
constexpr std::size_t kSectionTableAt = 40, kSectionEntrySizeAt = 58, kHeaderSize = 64;

zelk::MarkerCheck check(const std::vector<unsigned char>& bytes) {
  return zelk::checkRuntimeImage(bytes.data(), bytes.size(), ZELK_RUNTIME_VERSION,
                                 ZELK_BUILD_TOKEN);
}

std::optional<zelk::ImageDigest> digest(const std::vector<unsigned char>& bytes) {
  return zelk::loadedImageDigest(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size copies, so that a read past the end shows at once.
  const std::vector<unsigned char> image(data, data + size);
  const zelk::MarkerCheck marker = check(image);
  const std::optional<zelk::ImageDigest> loaded = digest(image);

  std::vector<unsigned char> longer = image;
  longer.insert(longer.end(), 4096, 0xA5);
  if (marker == zelk::MarkerCheck::Ok && check(longer) != zelk::MarkerCheck::Ok) __builtin_trap();
  if (loaded && digest(longer) != loaded) __builtin_trap();

  if (size >= kHeaderSize) {
    std::vector<unsigned char> moved = image;
    std::memset(moved.data() + kSectionTableAt, 0xFF, 8);
    std::memset(moved.data() + kSectionEntrySizeAt, 0, kHeaderSize - kSectionEntrySizeAt);
    if (digest(moved) != loaded) __builtin_trap();
  }
  return 0;
}
