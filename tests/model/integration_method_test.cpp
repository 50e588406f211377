/*
 * Pins the mapping from solver text to integration method: the text must match exactly, so another
 * case, a leading blank, a number or an empty text falls back to RK4, while both Tustin spellings
 * give Tustin.
 */
#include "model/integration_method.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(IntegrationMethod, FromSolverText) {
  const struct {
    std::string_view solver;
    IntegrationMethod expected;
  } rows[] = {
      {"Euler", IntegrationMethod::Euler},
      {"Tustin", IntegrationMethod::Tustin},
      {"Tustin (Explicit)", IntegrationMethod::Tustin},
      {"RK4", IntegrationMethod::RK4},
      {"euler", IntegrationMethod::RK4},
      {"tustin (explicit)", IntegrationMethod::RK4},
      {" Euler", IntegrationMethod::RK4},
      {"0.001", IntegrationMethod::RK4},
      {"", IntegrationMethod::RK4},
  };
  for (const auto& row : rows) EXPECT_EQ(integration_method_from_solver(row.solver), row.expected) << row.solver;
}

}  // namespace
}  // namespace qv
