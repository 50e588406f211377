// Record tables of block types: for the code that reads the catalogue.
#pragma once

#include "base/record.h"
#include "model/block_type.h"
#include "model/parameter_records.h"
#include "model/primitives/primitive_records.h"

namespace qv {

// The array sizes here and in the next table are written by hand: a surplus entry fails to
// compile, while too large a number leaves value-initialised slots behind the real ones. json is
// nested in qv, so its templates may be specialised here, but not inside detail.
template <>
struct json::EnumTraits<BlockRole> {
  static constexpr std::array<EnumVariant<BlockRole>, 2> variants{
      {{"normal", BlockRole::Normal}, {"sink", BlockRole::Sink}}};
};
template <>
struct json::EnumTraits<SheetType> {
  // Four spellings cover three values: "sub_module" and "subsystem" both stand for Subsystem, and
  // "sub_module" is the only entry with the extra flag set. sheet_type_name gives "subsystem" for
  // that value.
  static constexpr std::array<EnumVariant<SheetType>, 4> variants{{{"main", SheetType::Main},
                                                                    {"sub_module", SheetType::Subsystem, true},
                                                                    {"subsystem", SheetType::Subsystem},
                                                                    {"state_diagram", SheetType::StateDiagram}}};
};

namespace detail {
// Takes the list to fill instead of a record, so the same function can serve formula and
// formula_discrete.
void read_formula_list(const json::Value& v, std::optional<std::vector<std::string>>& out, json::NullText nt);
// This and the next two functions have the signature a FieldDesc entry expects, with the whole
// record as target. They must be declared ahead of the tables, which take their addresses in
// constant expressions.
void read_documentation_formula(const json::Value& v, BlockDocumentation& r, json::NullText nt);
void read_documentation_formula_discrete(const json::Value& v, BlockDocumentation& r, json::NullText nt);
void read_block_type_aliases(const json::Value& v, BlockType& r, json::NullText nt);
}  // namespace detail

template <>
struct json::RecordTraits<BlockDocumentation> {
  using R = BlockDocumentation;
  static constexpr std::string_view name = "BlockDocumentation";
  static constexpr NullText null_text = NullText::Null;
  // The array's size and element type are deduced, so adding an entry needs no count, but each
  // entry must have the very type FieldDesc<R>, whether a helper makes it or it is spelled out.
  // The two formula fields are spelled out because they name their own reader.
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
  // Only display_name is required. A fresh LibraryAlias starts with no keywords and no parameter
  // defaults.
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
  // Entries follow the order of the members in BlockType, which makes the two lists easy to
  // compare. A member added to the struct but not here still compiles and takes part in
  // operator==, yet has no key in this table. Only name and primitives are required. For the
  // others the struct's initialisers matter, since a fresh BlockType holds them: version "1.0",
  // category "Uncategorized", has_direct_feedthrough true. The std::optional members are listed as
  // defaulted too, unlike those of BlockDocumentation.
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
