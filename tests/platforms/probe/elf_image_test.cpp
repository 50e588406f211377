/*
 * Checks the reading of 32-bit little-endian ELF files, both the symbol lookup and the loading of
 * segments for flashing. The fixture writes a well-formed file into a string, and the tests then
 * damage single header fields by offset to see how the readers respond. Symbol lookup answers a
 * damaged file with no value, whereas loading an image names the reason in an error text.
 */
#include "platforms/stm32/probe/elf_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "base/platform.h"
#include "platforms/elf_fixture.h"

namespace qv {
namespace {

// Writes in the byte order of the host, which must be little-endian like the file. The four bytes
// from `at` have to lie inside the string. memcpy is used because `at` need not be aligned.
void put32(std::string& file, std::size_t at, std::uint32_t value) { std::memcpy(file.data() + at, &value, 4); }
std::uint32_t get32(const std::string& file, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}
// Offset of field `field` of section header `index`.
std::size_t section_field(const std::string& file, int index, std::size_t field) {
  // Reads the table's offset from the file, so it must be called before e_shoff is overwritten.
  // For sh_link of section 2 the result is e_shoff + 2 * 40 + 24, that is e_shoff + 104.
  return get32(file, offsetof(Elf32_Ehdr, e_shoff)) + index * sizeof(Elf32_Shdr) + field;
}

// Names must match in full: neither a prefix of _SEGGER_RTT nor a longer name finds it. The
// address of main is odd because bit 0 marks Thumb code, and the lookup returns it without
// clearing that bit.
TEST(ElfSymbols, DefinedSymbolsAreFoundAndOthersAreNot) {
  test::ElfFixture fixture;
  fixture.symbols.push_back({"_undefined_ref", 0x1234, false});
  const std::string file = test::write_elf32(fixture);
  EXPECT_EQ(find_elf_symbol(file, "_SEGGER_RTT"), 0x2000'0400u);
  EXPECT_EQ(find_elf_symbol(file, "main"), 0x0800'0041u);
  EXPECT_EQ(find_elf_symbol(file, "_SEGGER"), std::nullopt);
  EXPECT_EQ(find_elf_symbol(file, "_SEGGER_RTT_"), std::nullopt);
  EXPECT_EQ(find_elf_symbol(file, "_undefined_ref"), std::nullopt) << "an undefined reference has no address";
  EXPECT_EQ(find_elf_symbol(file, ""), std::nullopt) << "the null symbol is no match";
}

// Cuts the file at each length from 0 to one byte short of the whole. A table that is partly there
// must count as missing, with no read past the view.
TEST(ElfSymbols, EveryTruncationGivesNone) {
  const std::string file = test::write_elf32({});
  for (std::size_t n = 0; n < file.size(); ++n)
    ASSERT_EQ(find_elf_symbol(std::string_view(file).substr(0, n), "_SEGGER_RTT"), std::nullopt) << n << " bytes";
}

// In the fixture's file section 2 is the symbol table and section 3 its string table. The large
// values test the range checks for overflow: 0xFFFF'FFF0 plus a 40-byte section header wraps to
// 0x18 in 32 bits and would look valid.
TEST(ElfSymbols, MalformedFilesGiveNone) {
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"64-bit class", [](std::string& f) { f[EI_CLASS] = ELFCLASS64; }},
      {"big-endian", [](std::string& f) { f[EI_DATA] = ELFDATA2MSB; }},
      {"bad magic", [](std::string& f) { f[1] = 'X'; }},
      {"section table past the end",
       [](std::string& f) { put32(f, offsetof(Elf32_Ehdr, e_shoff), static_cast<std::uint32_t>(f.size())); }},
      {"section table offset near 4 GiB", [](std::string& f) { put32(f, offsetof(Elf32_Ehdr, e_shoff), 0xFFFF'FFF0); }},
      {"string table link out of range",
       [](std::string& f) { put32(f, section_field(f, 2, offsetof(Elf32_Shdr, sh_link)), 9); }},
      {"link to a section that is no string table",
       [](std::string& f) { put32(f, section_field(f, 2, offsetof(Elf32_Shdr, sh_link)), 1); }},
      {"symbol table larger than the file",
       [](std::string& f) { put32(f, section_field(f, 2, offsetof(Elf32_Shdr, sh_size)), 0x7FFF'FFF0); }},
      {"symbol entries too small",
       [](std::string& f) { put32(f, section_field(f, 2, offsetof(Elf32_Shdr, sh_entsize)), 8); }},
      {"string table larger than the file",
       [](std::string& f) { put32(f, section_field(f, 3, offsetof(Elf32_Shdr, sh_size)), 0xFFFF'FFFF); }},
      {"name past the string table",
       [](std::string& f) {
         // Skips one Elf32_Sym, the null symbol at index 0, so the damaged name belongs to the
         // first real symbol.
         const std::size_t symtab = get32(f, section_field(f, 2, offsetof(Elf32_Shdr, sh_offset)));
         put32(f, symtab + sizeof(Elf32_Sym) + offsetof(Elf32_Sym, st_name), 0x10000);
       }},
      {"string table without its final NUL",
       [](std::string& f) {
         // Shortens the recorded size by one and leaves the bytes in place, so the last name has
         // no terminator within its table.
         const std::size_t size_at = section_field(f, 3, offsetof(Elf32_Shdr, sh_size));
         put32(f, size_at, get32(f, size_at) - 1);
       }},
  };
  for (const auto& c : cases) {
    test::ElfFixture fixture;
    // main comes first, so the damaged name in the table above is met before _SEGGER_RTT. The
    // whole lookup must fail there, although the wanted entry is intact.
    fixture.symbols = {{"main", 0x0800'0041, true}, {"_SEGGER_RTT", 0x2000'0400, true}};
    std::string file = test::write_elf32(fixture);
    c.damage(file);
    EXPECT_EQ(find_elf_symbol(file, "_SEGGER_RTT"), std::nullopt) << c.label;
  }
}

TEST(ElfSymbols, ByPath) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("qv-elf-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "stm32_firmware";
  ASSERT_TRUE(platform::write_file_atomically(path, test::write_elf32({})));
  EXPECT_EQ(elf_symbol_address(path, "_SEGGER_RTT"), 0x2000'0400u);
  EXPECT_EQ(elf_symbol_address(folder / "missing", "_SEGGER_RTT"), std::nullopt);
  // This test program is a 64-bit ELF file.
  EXPECT_EQ(elf_symbol_address(std::filesystem::path("/proc/self/exe"), "main"), std::nullopt);
  std::filesystem::remove_all(folder);
}

TEST(ElfImage, LoadableSegmentsInProgramHeaderOrder) {
  test::ElfFixture fixture;
  // The middle segment has no bytes and must drop out without disturbing the order of the others.
  // The last one must yield the 4 bytes of "data", not padded to the 16 beside it.
  fixture.segments = {{0x0800'0000, "vector table", 0}, {0x2000'0000, "", 64}, {0x0800'0100, "data", 16}};
  const auto image = load_elf_image("fw.elf", test::write_elf32(fixture));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->path, "fw.elf");
  const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<ElfSegment> expected{{0x0800'0000, bytes("vector table")}, {0x0800'0100, bytes("data")}};
  EXPECT_EQ(image->segments, expected) << "a segment without file content is not flashed";
}

// The texts also fix the order of the checks. A file cut to 40 bytes still has its magic but not
// the full 52-byte header, so it is called truncated. With 62 bytes the header is whole and the
// first program header, 32 bytes long, is not.
TEST(ElfImage, RefusedFiles) {
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
    const char* error;
  } cases[] = {
      {"empty", [](std::string& f) { f.clear(); }, "not an ELF file"},
      {"text", [](std::string& f) { f = "#!/bin/sh\necho firmware\n"; }, "not an ELF file"},
      {"cut in the header", [](std::string& f) { f.resize(40); }, "truncated ELF header"},
      {"64-bit", [](std::string& f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF file"},
      {"big-endian", [](std::string& f) { f[EI_DATA] = ELFDATA2MSB; }, "not a little-endian ELF file"},
      {"no program headers", [](std::string& f) { f[offsetof(Elf32_Ehdr, e_phnum)] = 0; }, "no program headers"},
      {"program header table cut", [](std::string& f) { f.resize(sizeof(Elf32_Ehdr) + 10); },
       "program header table lies outside the file"},
      {"segment past the end",
       [](std::string& f) { put32(f, sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz), 0xFFFF'FF00); },
       "segment 0 lies outside the file"},
      {"no PT_LOAD", [](std::string& f) { put32(f, sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_type), PT_NOTE); },
       "no loadable segment"},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh file, so one row's damage can't cause the next row's error.
    std::string file = test::write_elf32({});
    c.damage(file);
    const auto image = load_elf_image("fw.elf", file);
    ASSERT_FALSE(image) << c.label;
    EXPECT_EQ(image.error(), c.error) << c.label;
  }
}

}  // namespace
}  // namespace qv
