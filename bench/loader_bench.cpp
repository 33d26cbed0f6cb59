// Loading a definition of 200 fields from its files on the headless console: the time per load
// and the heap allocations per load (their number and bytes), printed. Measures only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "bench_support.hpp"
#include "console/headless/headless.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"
#include "support/temp_dir.hpp"

namespace {

// Counted while `counting` is set; the benchmark runs on one thread.
bool counting = false;
long long allocations = 0;
long long allocatedBytes = 0;

// Counts the request before malloc runs and takes its memory from malloc directly, so the replaced
// operators below can call it without calling themselves. A size of 0 asks for 1 byte because
// malloc(0) may return null, which here would be taken for a failure; the count still adds 0
// bytes.
void* allocate(std::size_t size) {
  if (counting) {
    ++allocations;
    allocatedBytes += static_cast<long long>(size);
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// The two files of 200 fields, as the writer lays them out: names of 12 characters, every class.
void writeDefinition(const std::filesystem::path& directory) {
  std::ofstream headings(directory / "HEADINGS.SAD", std::ios::binary);
  std::ofstream key(directory / "KEY.SAD", std::ios::binary);
  const char* lines[] = {
      " 1             25            0             %d \r\n",
      " 0             10            2             %d \r\n",
      " 2             8             9             %d \r\n",
      " 3             8             2             %d \r\n",
  };
  // The remainder picks the row, so field 1 takes the second row, field 3 the last and field 4 the
  // first, and the cycle repeats every four fields. Both files get one line per field, in the same
  // order.
  for (int field = 1; field <= zelk::MaxFields; ++field) {
    char name[32];
    std::snprintf(name, sizeof name, "FIELD NO %03d", field);
    headings << name << "\r\n";
    char line[64];
    std::snprintf(line, sizeof line, lines[field % 4], field);
    key << line;
  }
}

}  // namespace

// Replacing the global operators brings the loader's own allocations into the count. Every form
// has to pair malloc with free, since a block from any of them may reach any of the deletes.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// This form must not throw, so a failed allocation becomes a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

int main() {
  return bench::runReporting("loader_bench", [] {
    const zelk::test::TempDir temp("zelk-loader");
    const std::filesystem::path& directory = temp.path();
    // The streams close when this returns, so both files are fully written before the first load
    // reads them.
    writeDefinition(directory);

    auto headless = zelk::makeHeadless();
    const zelk::DefinitionPlace place{directory.string()};

    // Each load fills a new table, so the figures include building and destroying it.
    auto loadOnce = [&] {
      zelk::FieldTable table;
      if (zelk::loadDefinition(headless->console(), table, place, zelk::TrapHandler{}) !=
              zelk::LoadResult::Loaded ||
          table.fieldCount() != zelk::MaxFields) {
        std::fprintf(stderr, "loader_bench: the definition did not load\n");
        std::exit(1);
      }
    };
    // These run with counting off, so allocations made only on first use stay out of the averages.
    for (int i = 0; i < 20; ++i) loadOnce();  // warm-up

    constexpr int kLoads = 2000;
    counting = true;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kLoads; ++i) loadOnce();
    const double milliseconds = bench::millisecondsSince(start);
    counting = false;

    std::printf("loader_bench: a definition of %d fields, %d loads\n", zelk::MaxFields, kLoads);
    std::printf("  time per load:        %.1f us\n", milliseconds * 1000.0 / kLoads);
    // Integer division drops the remainder: 4999 allocations over 2000 loads print as 2.
    std::printf("  allocations per load: %lld\n", allocations / kLoads);
    std::printf("  bytes per load:       %lld\n", allocatedBytes / kLoads);
    return 0;
  });
}
