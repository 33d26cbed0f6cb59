// The reader of a library file: the marker check and the digest of what the dynamic loader takes,
// on the built library and on damaged copies, against this build's marker and the digest of its
// library file, as the binding checks them.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/built_library.hpp"
#include "binding/image/image.hpp"
#include "console/build_marker.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {
namespace {

const std::string kMarkerText = "RUN_ZELK " ZELK_RUNTIME_VERSION " " ZELK_BUILD_TOKEN;

// The checks as the binding makes them: against this build's marker, and against the digest of
// the library file built with it (the build compiles the same digest into the binding).
using zelk::checkRuntimeImage;
MarkerCheck checkRuntimeImage(const unsigned char* bytes, std::size_t size) {
  return zelk::checkRuntimeImage(bytes, size, ZELK_RUNTIME_VERSION, ZELK_BUILD_TOKEN);
}
bool isBuiltRuntime(const unsigned char* bytes, std::size_t size) {
  static const std::optional<ImageDigest> built = loadedImageDigest(
      reinterpret_cast<const unsigned char*>(libraryBytes().data()), libraryBytes().size());
  const std::optional<ImageDigest> digest = loadedImageDigest(bytes, size);
  return built && digest == built;
}

MarkerCheck check(const std::string& bytes) {
  return checkRuntimeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

template <class T>
void put(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

class MarkerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(libraryBytes().size(), sizeof(Elf64_Ehdr)) << kLibrary;
    ASSERT_NE(elf.noteIndex, 0u) << "the built library has no .note.zelk section";
  }
  std::string bytes = libraryBytes();
  ElfLayout elf{libraryBytes()};
};

TEST_F(MarkerCheckTest, TheBuiltLibraryPasses) {
  EXPECT_EQ(check(bytes), MarkerCheck::Ok);
  bytes.append(4096, '\0');
  EXPECT_EQ(check(bytes), MarkerCheck::Ok) << "bytes after the section table do not matter";
}

TEST_F(MarkerCheckTest, TheMarkerIsComparedWithTheExpectedVersionAndToken) {
  const auto* image = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(checkRuntimeImage(image, bytes.size(), ZELK_RUNTIME_VERSION, ZELK_BUILD_TOKEN),
            MarkerCheck::Ok);
  EXPECT_EQ(checkRuntimeImage(image, bytes.size(), ZELK_RUNTIME_VERSION, "0"),
            MarkerCheck::Incompatible);
  EXPECT_EQ(checkRuntimeImage(image, bytes.size(), "3.9", ZELK_BUILD_TOKEN),
            MarkerCheck::OtherVersion);
  EXPECT_EQ(checkRuntimeImage(nullptr, 0), MarkerCheck::NotSharedObject);
}

struct Damage {
  const char* what;
  std::function<void(std::string& bytes, const ElfLayout& elf)> apply;
  MarkerCheck expected;
};

// Offsets within the marker note: a 12-byte header, "ZELK" and its NUL padded to 8, then the
// descriptor.
constexpr std::size_t kNoteNameAt = 12;
constexpr std::size_t kNoteDescAt = 20;

std::size_t markerAt(const std::string& bytes) {
  return bytes.find(kMarkerText);
}

const Damage kDamages[] = {
    {"empty file", [](std::string& b, const ElfLayout&) { b.clear(); },
     MarkerCheck::NotSharedObject},
    {"shorter than the file header", [](std::string& b, const ElfLayout&) { b.resize(63); },
     MarkerCheck::NotSharedObject},
    {"bad magic", [](std::string& b, const ElfLayout&) { b[1] = 'X'; },
     MarkerCheck::NotSharedObject},
    {"32-bit class", [](std::string& b, const ElfLayout&) { b[EI_CLASS] = ELFCLASS32; },
     MarkerCheck::OtherMachine},
    {"big-endian", [](std::string& b, const ElfLayout&) { b[EI_DATA] = ELFDATA2MSB; },
     MarkerCheck::OtherMachine},
    {"an executable, not a shared object",
     [](std::string& b, const ElfLayout&) {
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC);
     },
     MarkerCheck::NotSharedObject},
    {"another machine",
     [](std::string& b, const ElfLayout&) {
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_machine), EM_SPARC);
     },
     MarkerCheck::OtherMachine},
    {"section table beyond the end",
     [](std::string& b, const ElfLayout&) {
       put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), b.size());
     },
     MarkerCheck::NoMarker},
    {"section table offset that wraps around",
     [](std::string& b, const ElfLayout&) {
       put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), UINT64_MAX - 63);
     },
     MarkerCheck::NoMarker},
    {"section table cut off at its last byte",
     [](std::string& b, const ElfLayout& e) { b.resize(e.sectionHeader(e.sections.size()) - 1); },
     MarkerCheck::NoMarker},
    {"section entries too small, the table ending the file",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 32);
       put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), b.size() - 32 * e.sections.size());
     },
     MarkerCheck::NoMarker},
    {"section name table index out of range",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), e.header.e_shnum);
     },
     MarkerCheck::NoMarker},
    {"section name table not a string table",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.sectionHeader(e.namesIndex) + offsetof(Elf64_Shdr, sh_type),
                       SHT_PROGBITS);
     },
     MarkerCheck::NoMarker},
    {"section name table beyond the end",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Off>(b, e.sectionHeader(e.namesIndex) + offsetof(Elf64_Shdr, sh_offset),
                      b.size() - 8);
     },
     MarkerCheck::NoMarker},
    {"note section name at the end of the name table",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_name),
                       static_cast<Elf64_Word>(e.sections[e.namesIndex].sh_size));
     },
     MarkerCheck::NoMarker},
    {"note section name far outside the name table",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_name),
                       0xFFFFFFF0u);
     },
     MarkerCheck::NoMarker},
    {"note section name not terminated within the name table",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Xword>(b, e.sectionHeader(e.namesIndex) + offsetof(Elf64_Shdr, sh_size),
                        e.sections[e.noteIndex].sh_name + std::strlen(".note.zelk"));
     },
     MarkerCheck::NoMarker},
    {"note section removed (renamed)",
     [](std::string& b, const ElfLayout& e) { b[e.nameOfNoteAt() + 9] = 'x'; },
     MarkerCheck::NoMarker},
    {"note section of another type",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_type),
                       SHT_PROGBITS);
     },
     MarkerCheck::NoMarker},
    {"note section beyond the end",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Off>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_offset),
                      b.size() - 4);
     },
     MarkerCheck::NoMarker},
    {"note section size that wraps around",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Xword>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_size),
                        UINT64_MAX);
     },
     MarkerCheck::NoMarker},
    {"note section too small for the note",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Xword>(b, e.sectionHeader(e.noteIndex) + offsetof(Elf64_Shdr, sh_size),
                        kNoteDescAt + 4);
     },
     MarkerCheck::NoMarker},
    {"note name size past the section",
     [](std::string& b, const ElfLayout& e) { put<Elf64_Word>(b, e.noteOffset(), 0xFFFFFFF0u); },
     MarkerCheck::NoMarker},
    {"note descriptor size past the section",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.noteOffset() + 4, 0xFFFFFFFFu);
     },
     MarkerCheck::NoMarker},
    {"note of another owner",
     [](std::string& b, const ElfLayout& e) { b[e.noteOffset() + kNoteNameAt + 3] = 'Q'; },
     MarkerCheck::NoMarker},
    {"note of another type",
     [](std::string& b, const ElfLayout& e) { put<Elf64_Word>(b, e.noteOffset() + 8, 1); },
     MarkerCheck::NoMarker},
    {"descriptor without its NUL",
     [](std::string& b, const ElfLayout&) { b[markerAt(b) + kMarkerText.size()] = 'x'; },
     MarkerCheck::NoMarker},
    {"descriptor with a NUL inside",
     [](std::string& b, const ElfLayout&) { b[markerAt(b) + kMarkerText.size() - 2] = '\0'; },
     MarkerCheck::NoMarker},
    {"descriptor with another prefix",
     [](std::string& b, const ElfLayout&) { b[markerAt(b) + 7] = 'Q'; }, MarkerCheck::NoMarker},
    {"descriptor without a blank before the token",
     [](std::string& b, const ElfLayout&) {
       b[markerAt(b) + std::strlen("RUN_ZELK " ZELK_RUNTIME_VERSION)] = '_';
     },
     MarkerCheck::NoMarker},
    {"another version",
     [](std::string& b, const ElfLayout&) {
       b[markerAt(b) + std::strlen("RUN_ZELK " ZELK_RUNTIME_VERSION) - 1] ^= 1;
     },
     MarkerCheck::OtherVersion},
    {"another build token",
     [](std::string& b, const ElfLayout&) { b[markerAt(b) + kMarkerText.size() - 1] ^= 1; },
     MarkerCheck::Incompatible},
};

TEST_F(MarkerCheckTest, DamagedCopiesAreRefused) {
  ASSERT_NE(markerAt(bytes), std::string::npos);
  ASSERT_EQ(bytes.find(kMarkerText, markerAt(bytes) + 1), std::string::npos)
      << "the marker text must occur once, in the note";
  ASSERT_EQ(markerAt(bytes), elf.noteOffset() + kNoteDescAt);
  for (const Damage& damage : kDamages) {
    std::string copy = bytes;
    damage.apply(copy, elf);
    // An exact-size buffer, so that a read past the end shows under the address sanitizer.
    const std::vector<unsigned char> image(copy.begin(), copy.end());
    EXPECT_EQ(checkRuntimeImage(image.data(), image.size()), damage.expected) << damage.what;
  }
}

TEST_F(MarkerCheckTest, EveryCutOfTheFileIsRefused) {
  ASSERT_EQ(elf.sectionHeader(elf.sections.size()), bytes.size())
      << "the section table is expected to end the file";
  const auto* image = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t otherwise = 0;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const MarkerCheck expected =
        size < sizeof(Elf64_Ehdr) ? MarkerCheck::NotSharedObject : MarkerCheck::NoMarker;
    if (checkRuntimeImage(image, size) != expected) ++otherwise;
  }
  EXPECT_EQ(otherwise, 0u);
  for (std::size_t size = elf.header.e_shoff; size < bytes.size(); size += 61) {
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + size);
    EXPECT_EQ(checkRuntimeImage(cut.data(), cut.size()), MarkerCheck::NoMarker) << size;
  }
}

struct Change {
  const char* what;
  std::function<void(std::string& bytes, const ElfLayout& elf)> apply;
  bool stillBuilt;  // the bytes that the dynamic loader takes are unchanged
};

const Change kChanges[] = {
    // What the dynamic loader maps or reads.
    {"the first byte flipped", [](std::string& b, const ElfLayout&) { b[0] ^= 1; }, false},
    {"the entry address changed",
     [](std::string& b, const ElfLayout&) {
       put<Elf64_Addr>(b, offsetof(Elf64_Ehdr, e_entry), 0x1000);
     },
     false},
    {"a byte of code flipped", [](std::string& b, const ElfLayout&) { flipCode(b); }, false},
    {"a byte of the marker's token flipped",
     [](std::string& b, const ElfLayout&) { b[markerAt(b) + kMarkerText.size() - 1] ^= 1; }, false},
    {"the last loaded byte flipped",
     [](std::string& b, const ElfLayout& e) {
       const Elf64_Phdr& last = e.lastLoadable();
       b[last.p_offset + last.p_filesz - 1] ^= 1;
     },
     false},
    {"the last segment's size in memory grown",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Xword>(b, e.programHeader(e.lastLoadableIndex()) + offsetof(Elf64_Phdr, p_memsz),
                        e.lastLoadable().p_memsz + 4096);
     },
     false},
    {"the last segment made executable",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Word>(b, e.programHeader(e.lastLoadableIndex()) + offsetof(Elf64_Phdr, p_flags),
                       e.lastLoadable().p_flags | PF_X);
     },
     false},
    {"empty", [](std::string& b, const ElfLayout&) { b.clear(); }, false},
    // What only the section table and the tools that read it use: strip, objcopy and dwz change
    // these.
    {"the section table moved",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), e.header.e_shoff - 8);
     },
     true},
    {"the section count and name table index changed",
     [](std::string& b, const ElfLayout& e) {
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), e.header.e_shnum - 1);
       put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), e.header.e_shstrndx - 1);
     },
     true},
    {"a byte appended", [](std::string& b, const ElfLayout&) { b += '\0'; }, true},
    {"the last byte removed", [](std::string& b, const ElfLayout&) { b.pop_back(); }, true},
    {"the last byte flipped", [](std::string& b, const ElfLayout&) { b.back() ^= 0x80; }, true},
};

// Runs the command (a program on PATH and its arguments) with its output thrown away; true when
// it ends with status 0.
bool runTool(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The library's bytes with the sections that strip, objcopy and dwz change: the compiler's
// comment, a symbol table and debug information. Optimised builds strip them right after
// linking; objcopy then adds each that is missing to a copy, outside the loadable segments.
std::string withUnloadedSections(const std::string& bytes) {
  const ElfLayout elf(bytes);
  test::TempDir temp("sections");
  const std::string library = temp.string() + "/RUN_ZELK.EXE";
  const std::string content = temp.string() + "/content";
  std::vector<std::string> command = {"objcopy"};
  for (const char* name : {".comment", ".debug_info"}) {
    if (elf.find(bytes, name) == nullptr) {
      command.insert(command.end(), {"--add-section", std::string(name) + "=" + content});
    }
  }
  if (elf.find(bytes, ".symtab") == nullptr) {
    command.insert(command.end(), {"--add-symbol", "zelk_added_symbol=0"});
  }
  if (command.size() == 1) return bytes;
  writeBytes(content, std::string("GCC: (added by the test) 0") + '\0');
  writeBytes(library, bytes);
  command.push_back(library);
  if (!runTool(command)) throw std::runtime_error("objcopy cannot add the sections");
  return readBytes(library);
}

TEST_F(MarkerCheckTest, TheDigestCoversWhatIsLoadedAndNothingElse) {
  const auto digestOf = [](const std::string& b) {
    return isBuiltRuntime(reinterpret_cast<const unsigned char*>(b.data()), b.size());
  };
  EXPECT_TRUE(digestOf(bytes));
  EXPECT_FALSE(isBuiltRuntime(nullptr, 0));
  for (const Change& c : kChanges) {
    std::string copy = bytes;
    c.apply(copy, elf);
    ASSERT_NE(copy, bytes) << c.what;
    EXPECT_EQ(digestOf(copy), c.stillBuilt) << c.what;
  }
  // The first byte of a section flipped: of read-only data, initialised data and the dynamic
  // symbols, which are loaded; of the compiler's comment, the symbol table and the debug
  // information, which strip, objcopy and dwz change.
  const std::string sectioned = withUnloadedSections(bytes);
  const ElfLayout sectionedElf(sectioned);
  EXPECT_TRUE(digestOf(sectioned)) << "adding sections outside the segments changes nothing";
  const struct {
    const char* section;
    bool loaded;
  } sections[] = {{".rodata", true},   {".data", true},    {".dynsym", true},
                  {".comment", false}, {".symtab", false}, {".debug_info", false}};
  for (const auto& s : sections) {
    std::string copy = sectioned;
    copy[sectionedElf.section(sectioned, s.section).sh_offset] ^= 1;
    EXPECT_EQ(digestOf(copy), !s.loaded) << s.section;
  }

  std::string changedCode = bytes;
  flipCode(changedCode);
  EXPECT_EQ(check(changedCode), MarkerCheck::Ok) << "the marker alone does not tell";
}

// Program headers and segments that a loader cannot take, and files that are no 64-bit
// little-endian ELF files: no digest at all.
TEST_F(MarkerCheckTest, DamagedProgramHeadersHaveNoDigest) {
  const auto phentsize = offsetof(Elf64_Ehdr, e_phentsize);
  const auto phnum = offsetof(Elf64_Ehdr, e_phnum);
  const auto phoff = offsetof(Elf64_Ehdr, e_phoff);
  const auto lastField = [](const ElfLayout& e, std::size_t field) {
    return e.programHeader(e.lastLoadableIndex()) + field;
  };
  const struct {
    const char* what;
    std::function<void(std::string& bytes, const ElfLayout& elf)> apply;
  } damages[] = {
      {"shorter than the file header", [](std::string& b, const ElfLayout&) { b.resize(63); }},
      {"bad magic", [](std::string& b, const ElfLayout&) { b[3] = 'x'; }},
      {"32-bit class", [](std::string& b, const ElfLayout&) { b[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](std::string& b, const ElfLayout&) { b[EI_DATA] = ELFDATA2MSB; }},
      {"program header entries of another size",
       [&](std::string& b, const ElfLayout&) { put<Elf64_Half>(b, phentsize, 32); }},
      {"no program headers",
       [&](std::string& b, const ElfLayout&) { put<Elf64_Half>(b, phnum, 0); }},
      {"program header table beyond the end",
       [&](std::string& b, const ElfLayout&) { put<Elf64_Off>(b, phoff, b.size() - 8); }},
      {"program header table overlapping the file header",
       [&](std::string& b, const ElfLayout&) { put<Elf64_Off>(b, phoff, 8); }},
      {"program header table offset that wraps around",
       [&](std::string& b, const ElfLayout&) { put<Elf64_Off>(b, phoff, UINT64_MAX - 7); }},
      {"a loadable segment past the end of the file",
       [&](std::string& b, const ElfLayout& e) {
         put<Elf64_Xword>(b, lastField(e, offsetof(Elf64_Phdr, p_filesz)), b.size());
       }},
      {"a loadable segment's offset that wraps around",
       [&](std::string& b, const ElfLayout& e) {
         put<Elf64_Off>(b, lastField(e, offsetof(Elf64_Phdr, p_offset)), UINT64_MAX - 1);
       }},
      {"no loadable segment",
       [](std::string& b, const ElfLayout& e) {
         for (std::size_t i = 0; i < e.segments.size(); ++i) {
           if (e.segments[i].p_type == PT_LOAD) put<Elf64_Word>(b, e.programHeader(i), PT_NULL);
         }
       }},
  };
  const auto* image = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_TRUE(loadedImageDigest(image, bytes.size()).has_value());
  EXPECT_FALSE(loadedImageDigest(nullptr, 0).has_value());
  for (const auto& damage : damages) {
    std::string copy = bytes;
    damage.apply(copy, elf);
    // An exact-size buffer, so that a read past the end shows under the address sanitizer.
    const std::vector<unsigned char> damaged(copy.begin(), copy.end());
    EXPECT_FALSE(loadedImageDigest(damaged.data(), damaged.size()).has_value()) << damage.what;
  }
}

}  // namespace
}  // namespace zelk::test
