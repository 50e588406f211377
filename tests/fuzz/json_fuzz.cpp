// The JSON reader: whatever it accepts is valid UTF-8, and both printed forms read
// back as the same value and print again as the same text.
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

std::vector<std::string> seeds() {
  std::vector<std::string> inputs = catalogue_seeds();
  for (std::string& p : project_seeds()) inputs.push_back(std::move(p));
  // Numbers at the edges: 1e-400 is too small for a double, and 18446744073709551616 is 2^64, one
  // past the largest unsigned 64-bit integer. The literal is split before the 1, as \xA5 would
  // otherwise take it in as a further hex digit.
  for (const char* s : {"{}", "[]", "null", "[-0, 1e-400, 18446744073709551616, -9223372036854775808, 0.1]",
                        "\"\\ud83d\\ude00 \\u00e9 \xE2\x89\xA5" "1 \xF0\x9F\x94\x94\"", "{\"a\": 1, \"a\": [true]}"})
    inputs.emplace_back(s);
  return inputs;
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool strict : {false, true}) {
    const Result<json::Value> value = json::parse(text, {.reject_duplicate_keys = strict});
    if (!value) continue;
    fuzz::check(is_valid_utf8(text), "a text with invalid UTF-8 was read");
    for (const std::string& printed : {json::to_compact_string(*value), json::to_pretty_string(*value)}) {
      // Read strictly even when the first parse was lenient: a value read from a text that repeats
      // a key must still print each key once.
      const Result<json::Value> again = json::parse(printed, {.reject_duplicate_keys = true});
      fuzz::check(again.ok(), "a printed value does not read back");
      // Relies on the check above, which aborts before a failed result could be dereferenced.
      fuzz::check(*again == *value, "a printed value reads back as another value");
      fuzz::check(json::to_compact_string(*again) == json::to_compact_string(*value), "printing is not stable");
    }
  }
  return 0;
}
