// Small archives built in memory for the toolchain installation tests: tar with gzip
// or xz through libarchive, and zip with Zstandard-compressed entries written by hand.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// Turns a list of items into the bytes of an archive, held in a string, so nothing touches the
// disk. The small helpers fill in an item for the common kinds; other kinds are set on the struct
// directly. One builder hands the items to libarchive and collects what it writes; the other lays
// out the zip records itself, entries first, then the directory that points back at them. Both
// keep the order of the list, and both read an item's data as content or as a link's target
// according to its kind.
struct ArchiveItem {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
  std::string path;
  std::string data;  // a file's content, a link's target
  Kind kind = Kind::File;
  int mode = 0644;
  // Tar only: a sparse file of this size, its data at the start and a hole after it.
  std::int64_t sparse_size = 0;
};

inline ArchiveItem file_item(std::string path, std::string data, int mode = 0644) {
  return {std::move(path), std::move(data), ArchiveItem::Kind::File, mode};
}
inline ArchiveItem symlink_item(std::string path, std::string target) {
  return {std::move(path), std::move(target), ArchiveItem::Kind::Symlink, 0777};
}
inline ArchiveItem hardlink_item(std::string path, std::string target) {
  return {std::move(path), std::move(target), ArchiveItem::Kind::Hardlink};
}
// `size` is the full length of the file and `data` only its start, so `data` must not be longer
// than `size`. A size of 0 gives an ordinary file.
inline ArchiveItem sparse_item(std::string path, std::string data, std::int64_t size) {
  return {std::move(path), std::move(data), ArchiveItem::Kind::File, 0644, size};
}

enum class TarFilter { None, Gzip, Xz };

inline std::string make_tar(const std::vector<ArchiveItem>& items, TarFilter filter) {
  std::string out;
  archive* a = archive_write_new();
  // Restricted pax writes plain ustar headers where they suffice and adds extended ones only for
  // what ustar cannot hold, such as a sparse map.
  archive_write_set_format_pax_restricted(a);
  if (filter == TarFilter::Gzip) archive_write_add_filter_gzip(a);
  if (filter == TarFilter::Xz) {
    // The smallest dictionary: every reader of such an archive allocates all of it.
    archive_write_add_filter_xz(a);
    archive_write_set_filter_option(a, "xz", "compression-level", "0");
  }
  // A unit of one byte leaves the last block unpadded, so the string ends where the filter's
  // output ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // libarchive hands over its output in pieces; returning the full length tells it that the whole
  // piece was taken.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const ArchiveItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    switch (item.kind) {
      case ArchiveItem::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The header carries the full size even for a sparse file: 5 bytes of data with a sparse
        // size of 1000 declare 1000 bytes, of which only 0 to 4 are listed as data.
        archive_entry_set_size(e, item.sparse_size > 0 ? item.sparse_size : static_cast<la_int64_t>(item.data.size()));
        if (item.sparse_size > 0)
          archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveItem::Kind::Folder: archive_entry_set_filetype(e, AE_IFDIR); break;
      case ArchiveItem::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.data.c_str());
        break;
      case ArchiveItem::Kind::Hardlink:
        // A hard link is a regular entry that names an earlier path; it gets no size and no
        // content of its own.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.data.c_str());
        break;
      case ArchiveItem::Kind::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
      case ArchiveItem::Kind::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 1);
        break;
    }
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    archive_write_header(a, e);
    // For links the data has already gone into the header as the target, so only files write a
    // body.
    if (item.kind == ArchiveItem::Kind::File) archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the filter and the end of the archive into `out`, so it has to come before
  // `out` is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A zip whose file entries are Zstandard-compressed (method 93), made by Unix (so the
// permission bits and the kind of entry travel in the external attributes); a link's
// target is its stored data.
inline std::string make_zstd_zip(const std::vector<ArchiveItem>& items) {
  // Zip numbers are little-endian: 0x1234 is appended as 0x34, 0x12. Bits above the sixteenth are
  // dropped.
  auto u16 = [](std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string out, central;
  for (const ArchiveItem& item : items) {
    const bool folder = item.kind == ArchiveItem::Kind::Folder;
    const bool link = item.kind == ArchiveItem::Kind::Symlink;  // stored: the reader takes the target as it is
    const std::string name = item.path;
    std::string packed = link ? item.data : "";
    if (!folder && !link) {
      // The buffer first gets room for the worst case, then is cut to the length that compression
      // returned.
      packed.resize(ZSTD_compressBound(item.data.size()));
      packed.resize(ZSTD_compress(packed.data(), packed.size(), item.data.data(), item.data.size(), 3));
    }
    // The checksum covers the uncompressed content, as zip requires, whatever the method.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())));
    const unsigned method = folder || link ? 0 : 93;
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    // Version 6.3 is needed to extract; the flags are zero because the sizes and checksum are
    // known now and stand in the header itself.
    u16(out, 63), u16(out, 0), u16(out, method), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, static_cast<std::uint32_t>(packed.size())), u32(out, static_cast<std::uint32_t>(item.data.size()));
    u16(out, static_cast<unsigned>(name.size())), u16(out, 0);
    out += name + packed;
    u32(central, 0x02014b50);
    // The high byte 3 names Unix as the maker, which tells readers to take the upper half of the
    // external attributes as a Unix mode.
    u16(central, 0x0300 | 63), u16(central, 63), u16(central, 0), u16(central, method), u16(central, 0), u16(central, 0);
    u32(central, crc), u32(central, static_cast<std::uint32_t>(packed.size())),
        u32(central, static_cast<std::uint32_t>(item.data.size()));
    u16(central, static_cast<unsigned>(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    const unsigned type = folder ? 040000 : link ? 0120000 : 0100000;
    // A file with mode 0644 gives 0100644, or 0x81A4, stored as 0x81A40000.
    u32(central, static_cast<std::uint32_t>(type | item.mode) << 16);
    u32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, while the length of `out` is still the place
  // where the directory starts.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  // The entry count appears twice, for this disk and for the whole archive; its 16 bits hold at
  // most 65535 items.
  u16(out, 0), u16(out, 0), u16(out, static_cast<unsigned>(items.size())), u16(out, static_cast<unsigned>(items.size()));
  u32(out, static_cast<std::uint32_t>(central.size())), u32(out, central_offset), u16(out, 0);
  return out;
}

}  // namespace qv::test
