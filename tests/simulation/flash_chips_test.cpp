// The flash chip catalogue: the compiled-in chips, lookups, command bytes and the
// document rules.
#include <gtest/gtest.h>

#include "base/embedded_store.h"
#include "base/json.h"
#include "simulation/flash_chips.h"

namespace qv {
namespace {

TEST(FlashChips, CompiledInCatalogueHoldsTheFiveChips) {
  const FlashChipCatalog& catalog = flash_chip_catalog();
  // Comparing addresses rather than contents checks that repeated calls hand out one shared
  // catalogue, not equal copies.
  EXPECT_EQ(&catalog, &flash_chip_catalog());
  EXPECT_EQ(catalog.size(), 5u);
  // The four commands stand in the order 4K sector, 32K block, 64K block, whole chip; kChip and
  // kChipSpec further down pair names and positions the same way.
  const EraseCmds w25_erase{0x20, 0x52, 0xD8, 0xC7};
  const ChipSpec w25q32{4194304, 24, 256, 0x6B, 0x03, 0x02, w25_erase, 0x06, 0x05, 0x01, 8};
  ASSERT_NE(lookup_flash_chip("W25Q32"), nullptr);
  EXPECT_EQ(*lookup_flash_chip("W25Q32"), w25q32);

  const ChipSpec* w25q128 = lookup_flash_chip("W25Q128");
  ASSERT_NE(w25q128, nullptr);
  // 24 address bits reach 2^24 = 16777216 bytes, exactly this chip's size. The next chip is twice
  // as large, so its entry needs the wider 32-bit address.
  EXPECT_EQ(w25q128->size_bytes, 16777216u);
  EXPECT_EQ(w25q128->addr_width_bits, 24);
  const ChipSpec* w25q256 = lookup_flash_chip("W25Q256");
  ASSERT_NE(w25q256, nullptr);
  EXPECT_EQ(w25q256->size_bytes, 33554432u);
  EXPECT_EQ(w25q256->addr_width_bits, 32);
  ASSERT_NE(lookup_flash_chip("W25Q64"), nullptr);
  EXPECT_EQ(lookup_flash_chip("W25Q64")->size_bytes, 8388608u);

  const ChipSpec* m25p16 = lookup_flash_chip("M25P16");
  ASSERT_NE(m25p16, nullptr);
  EXPECT_EQ(m25p16->size_bytes, 2097152u);
  // This chip's QSPI read field holds 0x03, the value W25Q32 has for its SPI read, and goes with
  // zero dummy cycles.
  EXPECT_EQ(m25p16->read_cmd_qspi, 0x03);
  EXPECT_EQ(m25p16->qspi_dummy_cycles, 0);
  // The 4K and 32K fields repeat the 64K command 0xD8, so the lookup by erase size yields a
  // command for the smaller sizes too.
  EXPECT_EQ(m25p16->erase_cmds, (EraseCmds{0xD8, 0xD8, 0xD8, 0xC7}));
}

TEST(FlashChips, LookupIsExact) {
  // Names are matched as they stand: case is not folded and a trailing blank is not trimmed,
  // unlike the command bytes below, which accept both.
  EXPECT_EQ(lookup_flash_chip("w25q32"), nullptr);
  EXPECT_EQ(lookup_flash_chip(""), nullptr);
  EXPECT_EQ(lookup_flash_chip("W25Q32 "), nullptr);
}

TEST(FlashChips, DocumentWritesCommandBytesAsUpperCaseHexTexts) {
  // The raw text is examined because the parsed catalogue cannot show the spelling: "0x6B", "6b"
  // and 107 would all read as the same byte.
  const auto bytes = embedded_store_resources().find("resources/flash_chips.json");
  ASSERT_TRUE(bytes);
  const std::string_view text = as_text(*bytes);
  EXPECT_NE(text.find("\"read_cmd_qspi\": \"0x6B\""), std::string_view::npos);
  // Sorted keys would put M25P16 first, so this pins the order in which the document itself lists
  // the chips.
  EXPECT_LT(text.find("\"W25Q32\""), text.find("\"M25P16\""));
}

TEST(FlashChips, CommandBytesThatRead) {
  const struct {
    const char* label;
    // Texts are read as hex with or without a prefix, numbers by their value: "6B" and 107 both
    // give 6 * 16 + 11 = 0x6B.
    json::Value value;
    std::uint8_t expected;
  } rows[] = {
      {"prefixed", "0x6B", 0x6B},
      {"lower case with blanks around", " 0x6b ", 0x6B},
      {"no prefix", "6B", 0x6B},
      {"upper-case prefix", "0XD8", 0xD8},
      {"leading plus", "+c7", 0xC7},
      {"leading zeros", "0x006B", 0x6B},
      {"number", 107, 0x6B},
      {"largest number", 255, 0xFF},
      {"zero", 0, 0x00},
  };
  for (const auto& row : rows) {
    Result<std::uint8_t> b = deserialize_command_byte(row.value);
    ASSERT_TRUE(b) << row.label << ": " << b.error();
    EXPECT_EQ(*b, row.expected) << row.label;
  }
}

TEST(FlashChips, CommandBytesThatFail) {
  const struct {
    const char* label;
    json::Value value;
    // Compared for equality below. Failed texts are quoted untouched, blanks included, while
    // numbers out of range and other JSON kinds have wordings of their own.
    const char* message;
  } rows[] = {
      {"prefix alone", "0x", "invalid hex byte: 0x"},
      {"above a byte", "0x100", "invalid hex byte: 0x100"},
      {"not a digit", "0xG1", "invalid hex byte: 0xG1"},
      {"empty", "", "invalid hex byte: "},
      {"lone plus", "+", "invalid hex byte: +"},
      {"minus", "-1", "invalid hex byte: -1"},
      {"blanks kept in the message", " 0xZZ ", "invalid hex byte:  0xZZ "},
      {"number too large", 256, "number out of u8 range: 256"},
      {"negative number", -1, "number out of u8 range: -1"},
      {"fractional number", 1.5, "number out of u8 range: 1.5"},
      {"boolean", true, "expected hex string or number, got true"},
      {"null", nullptr, "expected hex string or number, got null"},
  };
  for (const auto& row : rows) {
    Result<std::uint8_t> b = deserialize_command_byte(row.value);
    ASSERT_FALSE(b) << row.label;
    EXPECT_EQ(b.error(), row.message) << row.label;
  }
}

// A one-chip document with `chip` as the chip's JSON text.
std::string document(const std::string& chip) { return R"({"chips": {"X": )" + chip + "}}"; }

// Mixes both spellings of a command byte: read_cmd_spi is the number 3, the others are hex texts.
// DocumentsThatFail cuts the wip_bit_mask entry out by its exact text, so a change of spacing here
// must be repeated there.
constexpr const char* kChip = R"({"size_bytes": 1024, "addr_width_bits": 24, "page_size_bytes": 256,
  "read_cmd_qspi": "0x6B", "read_cmd_spi": 3, "program_cmd": "0x02",
  "erase_cmds": {"Sector4K": "0x20", "Block32K": "0x52", "Block64K": "0xD8", "Chip": "0xC7"},
  "write_enable_cmd": "0x06", "read_status_cmd": "0x05", "wip_bit_mask": "0x01", "qspi_dummy_cycles": 8})";
const ChipSpec kChipSpec{1024, 24, 256, 0x6B, 0x03, 0x02, {0x20, 0x52, 0xD8, 0xC7}, 0x06, 0x05, 0x01, 8};

// Three spellings of one chip must give the same kChipSpec. The array form has no names, so its
// values follow the field order of ChipSpec, with the erase commands as a nested array.
TEST(FlashChips, DocumentsThatRead) {
  const struct {
    const char* label;
    std::string text;
  } rows[] = {
      {"object form", document(kChip)},
      {"extra keys at every level",
       R"({"_comment": "x", "chips": {"X": {"_comment": 1, "size_bytes": 1024, "addr_width_bits": 24,
         "page_size_bytes": 256, "read_cmd_qspi": "0x6B", "read_cmd_spi": 3, "program_cmd": "0x02",
         "erase_cmds": {"_comment": [], "Sector4K": "0x20", "Block32K": "0x52", "Block64K": "0xD8", "Chip": "0xC7"},
         "write_enable_cmd": "0x06", "read_status_cmd": "0x05", "wip_bit_mask": "0x01", "qspi_dummy_cycles": 8}}})"},
      {"array forms", document(R"([1024, 24, 256, "0x6B", 3, "0x02", ["0x20", "0x52", "0xD8", "0xC7"],
                                   "0x06", "0x05", "0x01", 8])")},
  };
  for (const auto& row : rows) {
    Result<FlashChipCatalog> c = parse_flash_chip_catalog(row.text);
    ASSERT_TRUE(c) << row.label << ": " << c.error();
    ASSERT_EQ(c->size(), 1u) << row.label;
    EXPECT_EQ(c->at("X"), kChipSpec) << row.label;
  }
}

TEST(FlashChips, DocumentsThatFail) {
  std::string without_mask = kChip;
  // The 24 characters are the quoted key (14), colon and blank (2), the quoted value (6), and
  // comma and blank (2). Were the text not found, replace would throw for a position past the end.
  without_mask.replace(without_mask.find(R"("wip_bit_mask": "0x01", )"), 24, "");
  const struct {
    const char* label;
    std::string text;
    // A fragment to find inside the error, so the parser may add its own context around it. In the
    // rows, 4294967296 is 2^32, one more than a u32 holds.
    const char* message;
  } rows[] = {
      {"missing wip_bit_mask", document(without_mask), "missing field `wip_bit_mask`"},
      {"no chips", R"({"_comment": "x"})", "missing field `chips`"},
      {"a key twice", R"({"chips": {"X": )" + std::string(kChip) + R"(, "X": )" + kChip + "}}", "duplicate"},
      {"short array", document(R"([1024, 24, 256])"), "invalid length 3"},
      {"size beyond u32", document(R"([4294967296, 24, 256, 1, 2, 3, [1, 2, 3, 4], 5, 6, 7, 8])"), "u32"},
      {"bad command byte", document(R"([1024, 24, 256, "0xG1", 2, 3, [1, 2, 3, 4], 5, 6, 7, 8])"),
       "invalid hex byte: 0xG1"},
      {"bad erase byte", document(R"([1024, 24, 256, 1, 2, 3, [1, 2, 3, 256], 5, 6, 7, 8])"),
       "number out of u8 range: 256"},
      {"not JSON", "{", "line 1"},
  };
  for (const auto& row : rows) {
    Result<FlashChipCatalog> c = parse_flash_chip_catalog(row.text);
    ASSERT_FALSE(c) << row.label;
    EXPECT_NE(c.error().find(row.message), std::string::npos) << row.label << ": " << c.error();
  }
}

}  // namespace
}  // namespace qv
