// Block code: a code section compiled as a generic block of a compiled-in type. The
// input's first byte picks the type, the second the section the rest replaces. A
// message of code that does not compile holds no line break.
#include <array>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "lang/catalogue_blocks.h"

namespace qv::fuzz {
namespace {

using Section = std::optional<std::string> BlockType::*;
constexpr std::array<Section, 5> k_sections{&BlockType::initialization, &BlockType::evaluate,
                                            &BlockType::update_output, &BlockType::post_step, &BlockType::pre_step};

}  // namespace

std::vector<std::string> seeds() {
  std::vector<std::string> inputs;
  const auto& types = test::compiled_in_catalogue().block_types;
  for (std::size_t t = 0; t < types.size() && t < 256; ++t)
    for (std::size_t s = 0; s < k_sections.size(); ++s)
      if (const auto& code = types[t].*k_sections[s])
        inputs.push_back(std::string{static_cast<char>(t), static_cast<char>(s)} + *code);
  return inputs;
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const auto& types = test::compiled_in_catalogue().block_types;
  if (size < 2 || types.empty()) return 0;
  BlockType type = types[data[0] % types.size()];
  type.*fuzz::k_sections[data[1] % fuzz::k_sections.size()] =
      std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Result<GenericBlock> block = test::generic_block_of(type);
  // A refusal is one line of the Terminal, whatever the code it quotes.
  if (!block && block.error().find_first_of("\r\n") != std::string::npos) __builtin_trap();
  return 0;
}
