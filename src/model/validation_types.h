// Results of the topology analysis and of validation that the model records hold:
// what drives a wire, label or block input (`SignalSource`), and one finding on a
// block (`ValidationIssue`). Runtime only: neither is saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "model/ids.h"

namespace qv {

// What drives a wire, a data label or a block input.
struct SignalSource {
  struct Unconnected {
    friend bool operator==(const Unconnected&, const Unconnected&) = default;
  };
  // A conflict on the net; the analysis gives every error a message.
  struct Error {
    std::optional<std::string> message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // Driven by the output `port_name` of block `block_id`.
  struct Driven {
    std::string port_name;
    ObjectId block_id;
    friend bool operator==(const Driven&, const Driven&) = default;
  };

  std::variant<Unconnected, Error, Driven> value;

  static SignalSource unconnected() { return {}; }
  static SignalSource error(std::optional<std::string> message) { return {Error{std::move(message)}}; }
  static SignalSource driven(std::string port_name, ObjectId block_id) {
    return {Driven{std::move(port_name), block_id}};
  }

  bool is_unconnected() const { return std::holds_alternative<Unconnected>(value); }
  bool is_error() const { return std::holds_alternative<Error>(value); }
  // The driver, when the source is Driven.
  const Driven* driver() const { return std::get_if<Driven>(&value); }

  friend bool operator==(const SignalSource&, const SignalSource&) = default;
};

enum class IssueSeverity : std::uint8_t { Error = 0, Warning = 1 };

// One validation finding, drawn next to its block.
struct ValidationIssue {
  std::string param;  // parameter to highlight; empty for the block as a whole
  std::string message;
  ObjectId block_id;
  IssueSeverity severity = IssueSeverity::Error;
  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

}  // namespace qv
