// Helpers of the project-file tests: a small catalogue, loading from text, and the
// fields of a project that the file keeps.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/platform.h"
#include "hardware/hardware_fixture.h"
#include "model/catalogue_fixture.h"
#include "model/project_file.h"

namespace qv::test {

// Gain, ProjectSettings (with the chip parameters of the real catalogue's entry),
// RealTimeMonitor and Subsystem, behind a Scope entry so that no index is 0 by accident.
inline BlockRegistry project_file_catalogue() {
  return registry_of({
      block_type("Scope", {param("channels", ParameterValue::int_value(1))}),
      block_type("Gain", {param("gain", ParameterValue::float_value(1))}),
      block_type("ProjectSettings",
                 {param("chip_model", text("STM32F411CE")), param("mcu_package", text("STM32F411CE")),
                  param("mcu_family", text("STM32F411")), param("timestep", ParameterValue::float_value(0.01f))}),
      block_type("RealTimeMonitor",
                 {param("channels", ParameterValue::int_value(4)), param("window", ParameterValue::float_value(5))}),
      block_type("Subsystem", {param("definition_sheet", text(""))}),
  });
}

inline Result<Project> load_text(std::string_view text, const BlockRegistry& registry = project_file_catalogue(),
                                 const HardwareRegistry& hardware = two_family_hardware()) {
  Result<json::Value> root = json::parse(text);
  if (!root) return fail("parse: " + root.error());
  return load_project_json(registry, std::move(*root), hardware);
}

// The saved text as write_project_file makes it.
inline std::string saved_text(const Project& project) { return project_file_text(project); }

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace qv::test
