// Record tables of group templates: for the code that reads the catalogue.
#pragma once

#include "base/record.h"
#include "model/block_registry.h"
#include "model/block_type_records.h"

namespace qv {

// Each row ties a JSON key to a member. Both rows are `defaulted`, so a key left out leaves the
// member's initialiser: {"x": 5} gives (5, 0).
template <>
struct json::RecordTraits<GroupOffset> {
  using R = GroupOffset;
  static constexpr std::string_view name = "GroupOffset";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{defaulted<&R::x>("x"), defaulted<&R::y>("y")};
};

// Its offset is read through the GroupOffset table, which therefore has to be declared before this
// one is used.
template <>
struct json::RecordTraits<GroupBlockRef> {
  using R = GroupBlockRef;
  static constexpr std::string_view name = "GroupBlockRef";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::block_type>("block_type"),
      defaulted<&R::offset>("offset"),
      defaulted<&R::parameter_defaults>("parameter_defaults"),
  };
};

// All four keys are required: a wire lacking one fails the whole catalogue file, not just its
// template.
template <>
struct json::RecordTraits<GroupConnection> {
  using R = GroupConnection;
  static constexpr std::string_view name = "GroupConnection";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::from_block>("from_block"),
      required<&R::from_port>("from_port"),
      required<&R::to_block>("to_block"),
      required<&R::to_port>("to_port"),
  };
};

// `blocks` is required but `connections` is not, so a template may consist of unwired blocks.
// "entry_type" has no row because is_group_entry has already used it to choose this table.
template <>
struct json::RecordTraits<GroupTemplate> {
  using R = GroupTemplate;
  static constexpr std::string_view name = "GroupTemplate";
  static constexpr NullText null_text = NullText::Null;
  static constexpr std::array fields{
      required<&R::name>("name"),
      required<&R::display_name>("display_name"),
      defaulted<&R::category>("category"),
      defaulted<&R::description>("description"),
      defaulted<&R::keywords>("keywords"),
      required<&R::blocks>("blocks"),
      defaulted<&R::connections>("connections"),
      defaulted<&R::requires_sheet_type>("requires_sheet_type"),
  };
};

}  // namespace qv
