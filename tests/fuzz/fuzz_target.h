// What every fuzz target file provides besides libFuzzer's entry point
// LLVMFuzzerTestOneInput: its seed inputs. The target stops the program (check) when
// a property of its reader does not hold, so the fuzzer and the seed test report it
// as they report a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qv::fuzz {

// The inputs the target starts from.
std::vector<std::string> seeds();

// ---- Shared by the targets ----------------------------------------------------------

// Writes `what` to the standard error stream and aborts unless `holds`.
void check(bool holds, const char* what);
// The project files among the test fixtures and the compiled-in examples.
std::vector<std::string> project_seeds();
// The compiled-in catalogue files.
std::vector<std::string> catalogue_seeds();

}  // namespace qv::fuzz
