// Identifiers of the project model. Sheets are keyed by `SheetId`; blocks, wires and
// data labels carry an `ObjectId` made from the project-wide counter by a fixed hash
// (make_object_id), so equal counters give equal identifiers in every run. Files and
// displays keep only the low 16 bits of an `ObjectId`.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

struct ObjectId {
  std::uint64_t value = 0;
  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

struct SheetId {
  std::uint64_t value = 0;
  friend auto operator<=>(const SheetId&, const SheetId&) = default;
};

// The identifier made from counter value `counter` (never 0).
ObjectId make_object_id(std::uint64_t counter);

// The 64-bit hash of a text's UTF-8 bytes that flattening names its objects by: the
// same text gives the same value in every run. text_hash("abc") = 0xF9B501CF47008E7E.
std::uint64_t text_hash(std::string_view text);
// The identifier named by `text`: its hash, with 0 turned into 1.
ObjectId text_object_id(std::string_view text);

// Four upper-case hexadecimal digits of the low 16 bits: "B5D0", "0658".
std::string format_object_id(ObjectId id);

// Debug text of a sheet id, used in messages: "SheetId(3)".
std::string sheet_id_debug_text(SheetId id);

// Stops the program after writing `message` to the standard error stream: the model's
// invariant violations (a missing main sheet, an unknown sheet id).
[[noreturn]] void invariant_failure(const std::string& message);

}  // namespace qv

template <>
struct std::hash<qv::ObjectId> {
  std::size_t operator()(qv::ObjectId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
template <>
struct std::hash<qv::SheetId> {
  std::size_t operator()(qv::SheetId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
