/*
 * Parses a 32-bit little-endian ELF file held in memory, either into the segments to be flashed or
 * into the address of one symbol. Both paths start with the same header check, then walk a table:
 * program headers for the segments, section headers and the symbol table for a symbol. Fields are
 * read byte by byte at computed offsets, so each table or data range is checked against the file
 * size before it is read. Loading reports why it failed, while a symbol lookup returns an empty
 * result for any failure.
 */
#include "platforms/stm32/probe/elf_image.h"

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/platform.h"

namespace qv {

namespace {

// Little-endian fields; callers have checked that they lie within the file.
std::uint16_t u16_at(std::string_view file, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
  // The low byte comes first: bytes 34 12 give 0x1234.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32_at(std::string_view file, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
  // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would not fit
  // a signed int there.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// True when `count` entries of `entry_size` bytes from `offset` lie within the file.
// All three come from 32-bit or 16-bit fields, so the product cannot overflow.
bool fits(std::string_view file, std::uint64_t offset, std::uint64_t entry_size, std::uint64_t count = 1) {
  // The offset is compared first, so the subtraction cannot wrap below zero.
  return offset <= file.size() && entry_size * count <= file.size() - offset;
}

struct Header {
  std::uint32_t phoff, shoff;
  std::uint16_t phentsize, phnum, shentsize, shnum;
};

Result<Header> read_header(std::string_view file) {
  // Checked before the full header size, so a short file of another kind is reported as not ELF
  // rather than as truncated.
  if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return fail("not an ELF file");
  if (file.size() < sizeof(Elf32_Ehdr)) return fail("truncated ELF header");
  // The class must be settled before the fields are read, because their offsets differ in a 64-bit
  // header.
  if (file[EI_CLASS] != ELFCLASS32) return fail("not a 32-bit ELF file");
  if (file[EI_DATA] != ELFDATA2LSB) return fail("not a little-endian ELF file");
  return Header{
      u32_at(file, offsetof(Elf32_Ehdr, e_phoff)),     u32_at(file, offsetof(Elf32_Ehdr, e_shoff)),
      u16_at(file, offsetof(Elf32_Ehdr, e_phentsize)), u16_at(file, offsetof(Elf32_Ehdr, e_phnum)),
      u16_at(file, offsetof(Elf32_Ehdr, e_shentsize)), u16_at(file, offsetof(Elf32_Ehdr, e_shnum)),
  };
}

struct Section {
  std::uint32_t type, offset, size, link, entsize;
};

// Section `index`, when the section table holds it.
std::optional<Section> section_at(std::string_view file, const Header& h, std::uint32_t index) {
  if (index >= h.shnum || h.shentsize < sizeof(Elf32_Shdr) || !fits(file, h.shoff, h.shentsize, h.shnum))
    return std::nullopt;
  // Steps by the entry size the file states, which may exceed the struct: a table at 1000 with
  // 40-byte entries has section 3 at 1120.
  const std::uint64_t at = h.shoff + std::uint64_t{index} * h.shentsize;
  return Section{u32_at(file, at + offsetof(Elf32_Shdr, sh_type)), u32_at(file, at + offsetof(Elf32_Shdr, sh_offset)),
                 u32_at(file, at + offsetof(Elf32_Shdr, sh_size)), u32_at(file, at + offsetof(Elf32_Shdr, sh_link)),
                 u32_at(file, at + offsetof(Elf32_Shdr, sh_entsize))};
}

std::optional<std::uint64_t> find_symbol(std::string_view file, const Header& h, std::string_view name) {
  for (std::uint32_t i = 0; i < h.shnum; ++i) {
    const auto symtab = section_at(file, h, i);
    // The index is below the section count, so a failure here means the table itself is unusable
    // and ends the search.
    if (!symtab) return std::nullopt;
    if (symtab->type != SHT_SYMTAB) continue;
    const auto strtab = section_at(file, h, symtab->link);
    if (!strtab || strtab->type != SHT_STRTAB || !fits(file, strtab->offset, strtab->size)) return std::nullopt;
    if (symtab->entsize < sizeof(Elf32_Sym) || !fits(file, symtab->offset, symtab->size)) return std::nullopt;
    const std::string_view strings = file.substr(strtab->offset, strtab->size);
    // The entry size was checked to be nonzero above. A partial entry at the end is ignored: 70
    // bytes of 16-byte entries give 4 symbols.
    for (std::uint32_t s = 0; s < symtab->size / symtab->entsize; ++s) {
      const std::uint64_t at = symtab->offset + std::uint64_t{s} * symtab->entsize;
      const std::uint32_t name_offset = u32_at(file, at + offsetof(Elf32_Sym, st_name));
      if (name_offset >= strings.size()) return std::nullopt;
      const std::size_t end = strings.find('\0', name_offset);
      // A name must end inside the string table; one that does not ends the whole search, even if
      // a later symbol would match.
      if (end == std::string_view::npos) return std::nullopt;
      if (strings.substr(name_offset, end - name_offset) != name) continue;
      // An undefined reference has no address of its own.
      if (u16_at(file, at + offsetof(Elf32_Sym, st_shndx)) == SHN_UNDEF) continue;
      // The first defined match wins. The value is returned as stored, so a Thumb function's
      // address keeps its bit 0 set.
      return u32_at(file, at + offsetof(Elf32_Sym, st_value));
    }
    return std::nullopt;  // an ELF file has one symbol table
  }
  return std::nullopt;
}

}  // namespace

Result<ElfImage> load_elf_image(const std::filesystem::path& path, std::string_view file) {
  auto header = read_header(file);
  if (!header) return fail(header.error());
  const Header& h = *header;
  if (h.phnum == 0) return fail("no program headers");
  if (h.phentsize < sizeof(Elf32_Phdr)) return fail("program header entries too small");
  if (!fits(file, h.phoff, h.phentsize, h.phnum)) return fail("program header table lies outside the file");
  ElfImage image{path, {}};
  for (std::uint32_t i = 0; i < h.phnum; ++i) {
    const std::uint64_t at = h.phoff + std::uint64_t{i} * h.phentsize;
    const std::uint32_t size = u32_at(file, at + offsetof(Elf32_Phdr, p_filesz));
    // Skipped before the range check, so entries that load nothing cannot fail the image. A
    // segment with only zero-initialised data has no file bytes.
    if (u32_at(file, at + offsetof(Elf32_Phdr, p_type)) != PT_LOAD || size == 0) continue;
    const std::uint32_t offset = u32_at(file, at + offsetof(Elf32_Phdr, p_offset));
    if (!fits(file, offset, size)) return fail("segment " + std::to_string(i) + " lies outside the file");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data() + offset);
    // The physical address is where the bytes are stored, which for initialised variables is
    // flash, not the RAM they run from. The bytes are copied, so the image does not depend on the
    // file buffer.
    image.segments.push_back({u32_at(file, at + offsetof(Elf32_Phdr, p_paddr)), {bytes, bytes + size}});
  }
  if (image.segments.empty()) return fail("no loadable segment");
  return image;
}

std::optional<std::uint64_t> find_elf_symbol(std::string_view file, std::string_view name) {
  const auto header = read_header(file);
  if (!header) return std::nullopt;
  return find_symbol(file, *header, name);
}

Result<std::string> read_firmware_file(const std::filesystem::path& path) {
  return platform::read_file(path, std::uint64_t{256} << 20);
}

std::optional<std::uint64_t> elf_symbol_address(const std::filesystem::path& path, std::string_view name) {
  const auto file = read_firmware_file(path);
  if (!file) return std::nullopt;
  return find_elf_symbol(*file, name);
}

}  // namespace qv
