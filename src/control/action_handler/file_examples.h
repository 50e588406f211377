// The built-in example projects, compiled in from resources/examples/: complete
// project files of format version 3, each with one Main sheet. The "Open Example"
// menu offers them by index.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qv {

struct BuiltinExample {
  std::string_view title;
  std::string_view file;  // in the example store
};

inline constexpr std::array<BuiltinExample, 5> k_builtin_examples = {{
    {"Blinky", "blinky.json"},
    {"Toggle Button", "toggle_button.json"},
    {"ADC Read", "adc_read.json"},
    {"PI Controller", "pi_controller.json"},
    {"PID Controller", "pid_controller.json"},
}};

// The project file text of example `index`; none beyond the table or when the file
// is missing from the store.
std::optional<std::string_view> builtin_example_text(std::size_t index);

}  // namespace qv
