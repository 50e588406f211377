// The fixed-step integration method of a simulation and of the generated step function.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

enum class IntegrationMethod : std::uint8_t { Euler = 0, RK4 = 1, Tustin = 2 };

// The method a "solver" setting names: exactly "Euler" → Euler; exactly "Tustin" or
// "Tustin (Explicit)" → Tustin; any other text (other letter case included) → RK4.
constexpr IntegrationMethod integration_method_from_solver(std::string_view solver) {
  if (solver == "Euler") return IntegrationMethod::Euler;
  if (solver == "Tustin" || solver == "Tustin (Explicit)") return IntegrationMethod::Tustin;
  return IntegrationMethod::RK4;
}

// Whether a "solver" setting names a method rather than falling back to RK4: "RK4",
// "Euler", "Tustin" and the older "Tustin (Explicit)".
constexpr bool names_integration_method(std::string_view solver) {
  return solver == "RK4" || integration_method_from_solver(solver) != IntegrationMethod::RK4;
}

// "Euler", "RK4" or "Tustin".
constexpr std::string_view integration_method_name(IntegrationMethod method) {
  switch (method) {
    case IntegrationMethod::Euler: return "Euler";
    case IntegrationMethod::Tustin: return "Tustin";
    case IntegrationMethod::RK4: break;
  }
  return "RK4";
}

}  // namespace qv
