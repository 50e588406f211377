// Block types: one catalogue entry each — name, palette data, symbol (whose Input and
// Output primitives are the ports), parameters, documentation, block-language code of
// the five phases, and the flags that ordering, simulation and code generation read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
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

// ---- Record tables -----------------------------------------------------------------

template <>
struct json::EnumTraits<BlockRole> {
  static constexpr std::array<EnumVariant<BlockRole>, 2> variants{
      {{"normal", BlockRole::Normal}, {"sink", BlockRole::Sink}}};
};
template <>
struct json::EnumTraits<SheetType> {
  static constexpr std::array<EnumVariant<SheetType>, 4> variants{{{"main", SheetType::Main},
                                                                    {"sub_module", SheetType::Subsystem, true},
                                                                    {"subsystem", SheetType::Subsystem},
                                                                    {"state_diagram", SheetType::StateDiagram}}};
};

namespace detail {
void read_formula_list(const json::Value& v, std::optional<std::vector<std::string>>& out, json::NullText nt);
void read_documentation_formula(const json::Value& v, BlockDocumentation& r, json::NullText nt);
void read_documentation_formula_discrete(const json::Value& v, BlockDocumentation& r, json::NullText nt);
void read_block_type_aliases(const json::Value& v, BlockType& r, json::NullText nt);
}  // namespace detail

template <>
struct json::RecordTraits<BlockDocumentation> {
  using R = BlockDocumentation;
  static constexpr std::string_view name = "BlockDocumentation";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      optional<&R::summary>("summary"),
      FieldDesc<R>{"formula", Presence::Optional, &detail::read_documentation_formula},
      FieldDesc<R>{"formula_discrete", Presence::Optional, &detail::read_documentation_formula_discrete},
      optional<&R::details>("details"),
      optional<&R::tips>("tips"),
      optional<&R::see_also>("see_also"),
  };
};

template <>
struct json::RecordTraits<LibraryAlias> {
  using R = LibraryAlias;
  static constexpr std::string_view name = "LibraryAlias";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::display_name>("display_name"),
      defaulted<&R::keywords>("keywords"),
      defaulted<&R::parameter_defaults>("parameter_defaults"),
  };
};

template <>
struct json::RecordTraits<BlockType> {
  using R = BlockType;
  static constexpr std::string_view name = "BlockType";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::name>("name"),
      defaulted<&R::role>("role"),
      defaulted<&R::display_name>("display_name"),
      defaulted<&R::category>("category"),
      required<&R::primitives>("primitives"),
      defaulted<&R::parameters>("parameters"),
      defaulted<&R::hidden>("hidden"),
      defaulted<&R::experimental>("experimental"),
      defaulted<&R::version>("version"),
      defaulted<&R::description>("description"),
      defaulted<&R::documentation>("documentation"),
      defaulted<&R::keywords>("keywords"),
      defaulted<&R::has_direct_feedthrough>("has_direct_feedthrough"),
      defaulted<&R::no_scheduling>("no_scheduling"),
      defaulted<&R::initialization>("initialization"),
      defaulted<&R::evaluate>("evaluate"),
      defaulted<&R::update_output>("update_output"),
      defaulted<&R::post_step>("post_step"),
      defaulted<&R::pre_step>("pre_step"),
      defaulted<&R::has_continuous_state>("has_continuous_state"),
      defaulted<&R::float_memory_count>("float_memory_count"),
      defaulted<&R::logic_memory_count>("logic_memory_count"),
      defaulted<&R::q31_memory_count>("q31_memory_count"),
      defaulted<&R::group_order>("group_order"),
      defaulted<&R::requires_sheet_type>("requires_sheet_type"),
      defaulted<&R::category_default_collapsed>("category_default_collapsed"),
      FieldDesc<R>{"library_aliases", Presence::Defaulted, &detail::read_block_type_aliases},
      defaulted<&R::volatile_address_param>("volatile_address_param"),
      defaulted<&R::rmw_operation_param>("rmw_operation_param"),
      defaulted<&R::poll_mask_param>("poll_mask_param"),
      defaulted<&R::spi_transfer_block>("spi_transfer_block"),
      defaulted<&R::i2c_reg_block>("i2c_reg_block"),
      defaulted<&R::qspi_flash_block>("qspi_flash_block"),
      defaulted<&R::flash_block>("flash_block"),
      defaulted<&R::state_field_names>("state_field_names"),
      defaulted<&R::float_memory_field_names>("float_memory_field_names"),
      defaulted<&R::logic_memory_field_names>("logic_memory_field_names"),
      defaulted<&R::q31_memory_field_names>("q31_memory_field_names"),
      defaulted<&R::integer_memory_field_names>("integer_memory_field_names"),
      defaulted<&R::auditable_equation>("auditable_equation"),
  };
};

}  // namespace qv
