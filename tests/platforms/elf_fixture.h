// Small ELF32 little-endian firmware images for tests, laid out as a linker writes
// them: header, program headers, segment contents, string table, symbol table and
// section headers (null, .text, .symtab, .strtab) at the end.
#pragma once

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::test {

// The header declares little-endian data, and the structs reach the file by memcpy without any
// byte swapping.
static_assert(std::endian::native == std::endian::little, "the fixture copies host structs as they are");

struct ElfFixtureSegment {
  std::uint32_t address = 0;  // load address
  std::string bytes;
  std::uint32_t memory_size = 0;  // 0: the size of the bytes
};

struct ElfFixtureSymbol {
  std::string name;
  std::uint32_t value = 0;
  bool defined = true;  // false: an undefined reference (section index 0)
};

// The defaults alone give a usable image with one segment and two symbols. The value of main lies
// inside that segment: 0x41 is 65, below its 96 bytes.
struct ElfFixture {
  std::vector<ElfFixtureSegment> segments{{0x0800'0000, std::string(96, '\x5A'), 0}};
  std::vector<ElfFixtureSymbol> symbols{{"_SEGGER_RTT", 0x2000'0400, true}, {"main", 0x0800'0041, true}};
};

inline std::string write_elf32(const ElfFixture& f) {
  // Zeros hold the place of the file header and program headers, whose contents depend on offsets
  // known later. With one segment these take 52 + 32 bytes, so its contents start at offset 84.
  std::string file(sizeof(Elf32_Ehdr) + f.segments.size() * sizeof(Elf32_Phdr), '\0');
  // Returns the offset where the data begins. Appending may move the string's buffer, so
  // file.data() is fetched anew for each later write.
  auto append = [&](const void* data, std::size_t size) {
    const std::size_t at = file.size();
    file.append(static_cast<const char*>(data), size);
    return static_cast<std::uint32_t>(at);
  };

  for (std::size_t i = 0; i < f.segments.size(); ++i) {
    const auto& s = f.segments[i];
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = append(s.bytes.data(), s.bytes.size());
    ph.p_vaddr = ph.p_paddr = s.address;
    ph.p_filesz = static_cast<std::uint32_t>(s.bytes.size());
    ph.p_memsz = s.memory_size ? s.memory_size : ph.p_filesz;
    ph.p_flags = PF_R | PF_X;
    std::memcpy(file.data() + sizeof(Elf32_Ehdr) + i * sizeof(Elf32_Phdr), &ph, sizeof ph);
  }

  // Offset 0 is the empty name that the null symbol refers to. With the default symbols,
  // "_SEGGER_RTT" starts at 1 and "main" at 13.
  std::string strings(1, '\0');
  std::vector<Elf32_Sym> symbols(1);  // entry 0 is the null symbol
  for (const auto& s : f.symbols) {
    Elf32_Sym sym{};
    sym.st_name = static_cast<std::uint32_t>(strings.size());
    sym.st_value = s.value;
    sym.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
    // 1 is the index of .text in the section table below.
    sym.st_shndx = s.defined ? 1 : SHN_UNDEF;
    strings += s.name;
    strings += '\0';
    symbols.push_back(sym);
  }
  const std::uint32_t strtab_offset = append(strings.data(), strings.size());
  const std::uint32_t symtab_offset = append(symbols.data(), symbols.size() * sizeof(Elf32_Sym));

  // Names stay 0 throughout, so a reader has to find the tables by their type.
  Elf32_Shdr sections[4]{};
  sections[1].sh_type = SHT_PROGBITS;
  sections[1].sh_offset = f.segments.empty() ? 0 : sizeof(Elf32_Ehdr) + f.segments.size() * sizeof(Elf32_Phdr);
  sections[2].sh_type = SHT_SYMTAB;
  sections[2].sh_offset = symtab_offset;
  sections[2].sh_size = static_cast<std::uint32_t>(symbols.size() * sizeof(Elf32_Sym));
  // Index of the string table, which the symbols' st_name offsets refer to.
  sections[2].sh_link = 3;
  sections[2].sh_entsize = sizeof(Elf32_Sym);
  sections[3].sh_type = SHT_STRTAB;
  sections[3].sh_offset = strtab_offset;
  sections[3].sh_size = static_cast<std::uint32_t>(strings.size());
  const std::uint32_t section_offset = append(sections, sizeof sections);

  Elf32_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS32;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_EXEC;
  h.e_machine = EM_ARM;
  h.e_version = EV_CURRENT;
  h.e_phoff = sizeof(Elf32_Ehdr);
  h.e_shoff = section_offset;
  h.e_ehsize = sizeof(Elf32_Ehdr);
  h.e_phentsize = sizeof(Elf32_Phdr);
  h.e_phnum = static_cast<std::uint16_t>(f.segments.size());
  h.e_shentsize = sizeof(Elf32_Shdr);
  h.e_shnum = 4;
  // Written last, because the section table's offset is known only once everything else has been
  // appended.
  std::memcpy(file.data(), &h, sizeof h);
  return file;
}

}  // namespace qv::test
