// Block types: one catalogue entry each — name, palette data, symbol (whose Input and
// Output primitives are the ports), parameters, documentation, block-language code of
// the five phases, and the flags that ordering, simulation and code generation read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"

namespace qv {

enum class BlockRole : std::uint8_t { Normal = 0, Sink = 1 };
enum class SheetType : std::uint8_t { Main = 0, Subsystem = 1, StateDiagram = 2 };

std::string_view block_role_name(BlockRole r);  // "normal", "sink"
std::string_view sheet_type_name(SheetType t);  // "main", "subsystem", "state_diagram"

struct BlockDocumentation {
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> formula;           // an empty list reads as none
  std::optional<std::vector<std::string>> formula_discrete;  // likewise
  std::optional<std::string> details;
  std::optional<std::vector<std::string>> tips;
  std::optional<std::vector<std::string>> see_also;
  friend bool operator==(const BlockDocumentation&, const BlockDocumentation&) = default;
};

struct LibraryAlias {
  std::string display_name;
  std::vector<std::string> keywords;
  ParameterMap parameter_defaults;
  friend bool operator==(const LibraryAlias&, const LibraryAlias&) = default;
};

struct BlockType {
  std::string name;
  BlockRole role = BlockRole::Normal;
  std::string display_name;
  std::string category = "Uncategorized";
  std::vector<PrimitiveKind> primitives;
  std::vector<Parameter> parameters;
  bool hidden = false;
  bool experimental = false;
  std::string version = "1.0";
  std::optional<std::string> description;
  std::optional<BlockDocumentation> documentation;
  std::vector<std::string> keywords;
  bool has_direct_feedthrough = true;
  bool no_scheduling = false;
  std::optional<std::string> initialization;
  std::optional<std::string> evaluate;
  std::optional<std::string> update_output;
  std::optional<std::string> post_step;
  std::optional<std::string> pre_step;
  bool has_continuous_state = false;
  std::uint64_t float_memory_count = 0;
  std::uint64_t logic_memory_count = 0;
  std::uint64_t q31_memory_count = 0;
  std::optional<std::vector<std::string>> group_order;
  std::optional<SheetType> requires_sheet_type;
  bool category_default_collapsed = false;
  std::vector<LibraryAlias> library_aliases;
  std::optional<std::string> volatile_address_param;
  std::optional<std::string> rmw_operation_param;
  std::optional<std::string> poll_mask_param;
  std::optional<bool> spi_transfer_block;
  std::optional<std::string> i2c_reg_block;
  std::optional<std::string> qspi_flash_block;
  std::optional<std::string> flash_block;
  std::optional<std::vector<std::string>> state_field_names;
  std::optional<std::vector<std::string>> float_memory_field_names;
  std::optional<std::vector<std::string>> logic_memory_field_names;
  std::optional<std::vector<std::string>> q31_memory_field_names;
  std::optional<std::vector<std::string>> integer_memory_field_names;
  std::optional<std::string> auditable_equation;

  // The parameter declared under `name`, if any.
  const Parameter* find_parameter(std::string_view parameter_name) const;
  friend bool operator==(const BlockType&, const BlockType&) = default;
};

// ---- Readers ---------------------------------------------------------------------

Result<BlockType> read_block_type(const json::Value& value);
Result<SheetType> read_sheet_type(const json::Value& value);
Result<BlockRole> read_block_role(const json::Value& value);
// None for JSON null.
Result<std::optional<BlockDocumentation>> read_block_documentation(const json::Value& value);
Result<std::vector<LibraryAlias>> read_library_aliases(const json::Value& value);
// A string gives a list of one; an empty array and null give none.
Result<std::optional<std::vector<std::string>>> read_string_or_list(const json::Value& value);

}  // namespace qv
