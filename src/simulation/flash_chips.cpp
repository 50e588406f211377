/*
 * Turns the embedded JSON document into the chip catalogue and answers lookups by chip id. The
 * RecordTraits specialisations tell the JSON reader which key fills which member, and command
 * bytes take a detour through deserialize_command_byte so that they may be hex text or numbers. A
 * lookup goes through flash_chip_catalog, whose first call loads and parses the document; a fault
 * there ends the process, so lookups have no load error to handle.
 */
#include "simulation/flash_chips.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/embedded_store.h"
#include "base/record.h"

namespace qv {
namespace {

constexpr std::string_view kDocumentPath = "resources/flash_chips.json";

std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
  text = trim(text);
  // The prefix is removed before the sign, so "+0x6B" is refused: after the plus is dropped, the x
  // is no hex digit. A bare "0x" ends up empty and is refused too.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
    // Checked after each digit, so long input cannot overflow: "1FF" runs through 1, 31 and 511
    // and stops there, while leading zeros do no harm.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Adapts deserialize_command_byte to the reader signature that json::field_with expects. The
// dereference at the end relies on json::fail_message not returning.
void read_command_byte(const json::Value& v, std::uint8_t& out, json::NullText) {
  Result<std::uint8_t> b = deserialize_command_byte(v);
  if (!b) json::fail_message(b.error());
  out = *b;
}

// Binds a member to read_command_byte instead of the plain integer reader and makes its key
// mandatory.
template <auto Member>
constexpr auto command_byte(std::string_view key) {
  return json::field_with<Member, read_command_byte>(key, json::Presence::Required);
}

struct FlashChipDocument {
  std::map<std::string, ChipSpec> chips;
};

}  // namespace

// The order of the fields is part of the format, because a record may also be written as an array
// of values; reordering them would change what such an array means.
template <>
struct json::RecordTraits<EraseCmds> {
  using R = EraseCmds;
  static constexpr std::string_view name = "RawEraseCmds";
  static constexpr std::array fields{
      command_byte<&R::sector_4k>("Sector4K"),
      command_byte<&R::block_32k>("Block32K"),
      command_byte<&R::block_64k>("Block64K"),
      command_byte<&R::chip>("Chip"),
  };
};

// Sizes, address width and dummy cycles use the plain reader, so the hex text form is accepted
// only for the fields declared with command_byte.
template <>
struct json::RecordTraits<ChipSpec> {
  using R = ChipSpec;
  static constexpr std::string_view name = "RawChipSpec";
  static constexpr std::array fields{
      required<&R::size_bytes>("size_bytes"),
      required<&R::addr_width_bits>("addr_width_bits"),
      required<&R::page_size_bytes>("page_size_bytes"),
      command_byte<&R::read_cmd_qspi>("read_cmd_qspi"),
      command_byte<&R::read_cmd_spi>("read_cmd_spi"),
      command_byte<&R::program_cmd>("program_cmd"),
      required<&R::erase_cmds>("erase_cmds"),
      command_byte<&R::write_enable_cmd>("write_enable_cmd"),
      command_byte<&R::read_status_cmd>("read_status_cmd"),
      command_byte<&R::wip_bit_mask>("wip_bit_mask"),
      required<&R::qspi_dummy_cycles>("qspi_dummy_cycles"),
  };
};

template <>
struct json::RecordTraits<FlashChipDocument> {
  using R = FlashChipDocument;
  static constexpr std::string_view name = "ChipCatalogFile";
  static constexpr std::array fields{required<&R::chips>("chips")};
};

Result<std::uint8_t> deserialize_command_byte(const json::Value& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto b = parse_hex_byte(text)) return *b;
    return fail("invalid hex byte: " + text);
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFF)
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFF)
    return static_cast<std::uint8_t>(value.get<std::int64_t>());
  // Reached by integers outside 0 … 255, such as 256 or −1, and by numbers that are not integers.
  if (value.is_number()) return fail("number out of u8 range: " + json::to_compact_string(value));
  return fail("expected hex string or number, got " + json::to_compact_string(value));
}

Result<FlashChipCatalog> parse_flash_chip_catalog(std::string_view text) {
  json::ParseOptions options;
  // Has to be set for the parse itself, since a chip id given twice could no longer be told apart
  // once the tree is built.
  options.reject_duplicate_keys = true;
  Result<json::Value> tree = json::parse(text, options);
  if (!tree) return fail(tree.error());
  Result<FlashChipDocument> doc = json::read<FlashChipDocument>(*tree);
  if (!doc) return fail(doc.error());
  FlashChipCatalog catalog;
  for (auto& [id, chip] : doc->chips) catalog.emplace(id, chip);
  return catalog;
}

FlashChipCatalog load_flash_chip_catalog() {
  const std::optional<Bytes> bytes = embedded_store_resources().find(kDocumentPath);
  // A missing document becomes a failed result, so it leaves through the same message and abort as
  // a malformed one.
  Result<FlashChipCatalog> catalog =
      bytes ? parse_flash_chip_catalog(as_text(*bytes)) : Result<FlashChipCatalog>(fail("the document is missing"));
  if (!catalog) {
    std::fprintf(stderr, "resources/flash_chips.json must be valid JSON matching the chip-catalog schema: %s\n",
                 catalog.error().c_str());
    std::abort();
  }
  return std::move(*catalog);
}

const FlashChipCatalog& flash_chip_catalog() {
  // Initialisation of a function-local static runs once even when several threads arrive together;
  // the others wait for it to finish.
  static const FlashChipCatalog catalog = load_flash_chip_catalog();
  return catalog;
}

// The pointer refers into the static catalogue, so callers may keep it without owning it. Unknown
// ids give null, which build_flash_devices uses to skip the block.
const ChipSpec* lookup_flash_chip(std::string_view chip_id) {
  const FlashChipCatalog& catalog = flash_chip_catalog();
  const auto it = catalog.find(chip_id);
  return it == catalog.end() ? nullptr : &it->second;
}

}  // namespace qv
