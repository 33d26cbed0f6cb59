// The run-time library file that this build made, read whole, and its ELF layout, to damage
// copies of it precisely: for the tests of the binding and of its reader of library files.
#pragma once

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::test {

inline const std::string kLibrary = ZELK_BIN_DIR "/RUN_ZELK.EXE";

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

struct ElfLayout {
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Shdr> sections;
  std::size_t namesIndex = 0;
  std::size_t noteIndex = 0;

  explicit ElfLayout(const std::string& bytes) {
    std::memcpy(&header, bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      std::memcpy(&segment, bytes.data() + programHeader(i), sizeof segment);
      segments.push_back(segment);
    }
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
      Elf64_Shdr section{};
      std::memcpy(&section, bytes.data() + sectionHeader(i), sizeof section);
      sections.push_back(section);
    }
    namesIndex = header.e_shstrndx;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const char* name = bytes.data() + sections[namesIndex].sh_offset + sections[i].sh_name;
      if (std::strcmp(name, ".note.zelk") == 0) noteIndex = i;
    }
  }
  std::size_t programHeader(std::size_t index) const {
    return header.e_phoff + index * header.e_phentsize;
  }
  std::size_t lastLoadableIndex() const {
    for (std::size_t i = segments.size(); i-- > 0;) {
      if (segments[i].p_type == PT_LOAD) return i;
    }
    throw std::runtime_error("no loadable segment");
  }
  const Elf64_Phdr& lastLoadable() const { return segments[lastLoadableIndex()]; }
  std::size_t sectionHeader(std::size_t index) const {
    return header.e_shoff + index * header.e_shentsize;
  }
  std::size_t noteOffset() const { return sections[noteIndex].sh_offset; }
  const Elf64_Shdr* find(const std::string& bytes, const char* name) const {
    for (const Elf64_Shdr& s : sections) {
      if (std::strcmp(bytes.data() + sections[namesIndex].sh_offset + s.sh_name, name) == 0) {
        return &s;
      }
    }
    return nullptr;
  }
  const Elf64_Shdr& section(const std::string& bytes, const char* name) const {
    if (const Elf64_Shdr* s = find(bytes, name)) return *s;
    throw std::runtime_error(std::string("no section ") + name);
  }
  std::size_t nameOfNoteAt() const {
    return sections[namesIndex].sh_offset + sections[noteIndex].sh_name;
  }
};

inline const std::string& libraryBytes() {
  static const std::string bytes = readBytes(kLibrary);
  return bytes;
}

// Flips one byte of the first instruction of the library's code.
inline void flipCode(std::string& bytes) {
  bytes[ElfLayout(bytes).section(bytes, ".text").sh_offset] ^= 0x40;
}

}  // namespace zelk::test
