// Our reader of firmware images: ELF32 little-endian files as the ARM toolchain
// writes them. It takes the loadable segments for flashing and looks symbols up in
// the symbol table. Truncated or inconsistent files are refused, never trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// Bytes that belong in target memory at `address` (the segment's load address).
struct ElfSegment {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ElfSegment&, const ElfSegment&) = default;
};

// A firmware image ready for the flash loader.
struct ElfImage {
  std::filesystem::path path;  // the file it was read from
  std::vector<ElfSegment> segments;
};

// The bytes of the firmware file at `path`; firmware with its debug information is far
// larger than the small files read elsewhere, so the limit is 256 MiB.
Result<std::string> read_firmware_file(const std::filesystem::path& path);

// The PT_LOAD segments with file content of `file` (the bytes of `path`), in
// program-header order. Fails with a reason for anything but a well-formed ELF32
// little-endian image with at least one such segment.
Result<ElfImage> load_elf_image(const std::filesystem::path& path, std::string_view file);

// The value of the defined symbol `name` in the .symtab of `file` (its string table
// named by the section link); none for a missing symbol or a malformed file.
std::optional<std::uint64_t> find_elf_symbol(std::string_view file, std::string_view name);
// As find_elf_symbol, for the file at `path`; none when it cannot be read.
std::optional<std::uint64_t> elf_symbol_address(const std::filesystem::path& path, std::string_view name);

}  // namespace qv
