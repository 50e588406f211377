// The telemetry intake: synthetic frames through the telemetry channel, filed by
// block and port into the Signal Monitor's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "control/telemetry_intake.h"
#include "model/block.h"
#include "model/project.h"

namespace qv {
namespace {

Block block(ObjectId id, std::optional<std::string> label = std::nullopt) {
  Block b;
  b.id = id;
  if (label) b.parameter_values["label"] = ParameterValue::string_value(*label);
  return b;
}

const ObjectId k_labelled_12 = make_object_id(40);
const ObjectId k_counter_12 = make_object_id(12);
const ObjectId k_pid = make_object_id(1);
const ObjectId k_a = make_object_id(2);
const ObjectId k_hex_00a5{0x77000000000000A5};
const ObjectId k_labelled_00a5 = make_object_id(3);
const ObjectId k_labelled_77 = make_object_id(4);

std::vector<Block> sheet_blocks() {
  return {block(k_labelled_12, "12"), block(k_counter_12, "x"),          block(k_pid, "PID1"), block(k_a, "a"),
          block(k_hex_00a5),          block(k_labelled_00a5, "00A5"), block(k_labelled_77, "77")};
}

TEST(ResolveBlockRef, FindsByCounterThenLabelOrId) {
  const std::vector<Block> blocks = sheet_blocks();
  const std::string id_of_a = format_object_id(k_a);
  const struct {
    const char* key;
    ObjectId block;
  } found[] = {
      {"12", k_counter_12},       // the counter before the earlier block labelled 12
      {"+12", k_counter_12},      // one leading plus
      {"0012", k_counter_12},     // leading zeros are still 12
      {"PID1", k_pid},            // label
      {"00A5", k_hex_00a5},       // an earlier id wins over a later label
      {"77", k_labelled_77},      // a number naming no block's counter falls back to the label
      {id_of_a.c_str(), k_a},
  };
  for (const auto& c : found) EXPECT_EQ(resolve_block_ref(blocks, c.key), c.block) << c.key;

  const char* none[] = {
      "-12", "++12", "+", "-", " 12", "12 ", "1 2", "",
      "18446744073709551628",  // 2^64 + 12 does not wrap round to 12
      "00a5",                  // lower-case hex digits never match
      "pid1", "PID",
  };
  for (const char* key : none) EXPECT_EQ(resolve_block_ref(blocks, key), std::nullopt) << key;
}

TEST(ResolveBlockRef, TimingKeys) {
  for (const char* key : {"exec_us", "jitter_us", "overruns", "adc_stall_us", "spi1_stall", "_stall"})
    EXPECT_TRUE(is_timing_key(key)) << key;
  for (const char* key : {"exec", "exec_us2", "stall_us", "adc_stall_ms", "PID1.exec_us", "Exec_us"})
    EXPECT_FALSE(is_timing_key(key)) << key;
}

}  // namespace
}  // namespace qv
