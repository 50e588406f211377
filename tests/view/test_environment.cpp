/*
 * Registers one global GoogleTest environment, set up before the first test runs.
 */
#include "support/isolated_environment.h"

namespace {
[[maybe_unused]] auto* const k_environment = ::testing::AddGlobalTestEnvironment(
    new qv::test::IsolatedEnvironment(qv::test::IsolatedEnvironment::Toolchain::StandIns));
}  // namespace
