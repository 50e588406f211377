/*
 * Checks the text that flash progress events become, from the formatting of one line up to a whole
 * erase and flash run. The lower tests call the formatter directly or feed hand-made events
 * through a reporter and a fresh state into a channel, then compare the drained lines. The last
 * test attaches to a simulated target and lets its loader raise the events through the callbacks,
 * so order and step counts are checked as well. Progress lines end in a carriage return and
 * closing lines in a newline, and the comparisons are exact down to the trailing spaces.
 */
#include "platforms/stm32/runner/flash_progress.h"

#include <gtest/gtest.h>

#include "platforms/stm32/probe/simulated_target.h"
#include "support/drain.h"

namespace qv {
namespace {

using Event = FlashProgressEvent;
using Op = FlashOperation;

TEST(FlashProgress, ProgressLines) {
  // The bar has 20 cells and rounds down, while the percentage rounds to one decimal. So 4095 of
  // 4096 fills 19 cells (19.995 cut) yet reads 100.0%. Past the total, the bar stops at 20 cells
  // but the number goes on: 5000 / 4096 gives 122.1%. A total of 0 counts as complete instead of
  // dividing by it.
  const struct {
    const char* label;
    Op operation;
    std::uint64_t done, total;
    const char* line;
  } cases[] = {
      {"a quarter", Op::Erase, 1024, 4096, "# Erasing... [#####---------------] 25.0% \r"},
      {"done", Op::Program, 4096, 4096, "# Flashing... [####################] 100.0% \r"},
      {"started", Op::Verify, 0, 4096, "# Verifying... [--------------------] 0.0% \r"},
      {"a third rounds the bar down", Op::Fill, 1, 3, "# Filling... [######--------------] 33.3% \r"},
      {"just short of full", Op::Program, 4095, 4096, "# Flashing... [###################-] 100.0% \r"},
      {"total of 0", Op::Erase, 0, 0, "# Erasing... [####################] 100.0% \r"},
      {"more than the total", Op::Program, 5000, 4096, "# Flashing... [####################] 122.1% \r"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_progress_line(c.operation, c.done, c.total), c.line) << c.label;
}

// Each call has its own state and channel, so no total or count leaks from one event list into the
// next.
std::vector<std::string> report_all(void (*report)(FlashProgressState&, const Sender<std::string>&, const Event&),
                                    const std::vector<Event>& events) {
  auto [out, lines] = make_channel<std::string>();
  FlashProgressState state;
  for (const Event& e : events) report(state, out, e);
  return test::drain(lines);
}

TEST(FlashProgress, ClosingLines) {
  const auto finished = [](Op op) { return std::vector<Event>{{Event::Finished{op}}}; };
  const std::string erase_done = "# Erasing ... Done.          \n";
  const std::string program_done = "# Flashing ... Done.         \n";
  const std::string verified = "# Verification complete.      \n";
  const std::string chip_erased = "# Chip erased.                   \n";
  // The sizes include the newline and pin the padding, which is hard to count by eye in the
  // literals above.
  EXPECT_EQ(erase_done.size(), 30u);
  EXPECT_EQ(program_done.size(), 30u);
  EXPECT_EQ(verified.size(), 31u);
  EXPECT_EQ(chip_erased.size(), 34u);

  // Fill ends silently in both reporters.
  EXPECT_EQ(report_all(report_flash_progress, finished(Op::Fill)), std::vector<std::string>{});
  EXPECT_EQ(report_all(report_flash_progress, finished(Op::Erase)), std::vector<std::string>{erase_done});
  EXPECT_EQ(report_all(report_flash_progress, finished(Op::Program)), std::vector<std::string>{program_done});
  EXPECT_EQ(report_all(report_flash_progress, finished(Op::Verify)), std::vector<std::string>{verified});
  EXPECT_EQ(report_all(report_erase_progress, finished(Op::Erase)), std::vector<std::string>{chip_erased});
  // The chip erase reporter closes only an Erase; these operations finish without a line.
  for (const Op op : {Op::Fill, Op::Program, Op::Verify})
    EXPECT_EQ(report_all(report_erase_progress, finished(op)), std::vector<std::string>{}) << int(op);
}

TEST(FlashProgress, BarWithoutTotalSendsOnlyItsClosingLine) {
  const std::vector<Event> events{{Event::AddProgressBar{Op::Program, std::nullopt}},
                                  {Event::Started{Op::Program}},
                                  {Event::Progress{Op::Program, 512}},
                                  {Event::Finished{Op::Program}}};
  EXPECT_EQ(report_all(report_flash_progress, events), std::vector<std::string>{"# Flashing ... Done.         \n"});
}

// With a total of 2048, 1024 gives 50.0%. The second start sends 0.0% again, and 512 then gives
// 25.0%; had the earlier 1024 been kept, it would read 75.0%.
TEST(FlashProgress, CountsRestartWhenAnOperationStartsAndFailuresSendNothing) {
  const std::vector<Event> events{
      {Event::AddProgressBar{Op::Erase, 2048}},
      {Event::AddProgressBar{Op::Erase, std::nullopt}},
      {Event::Started{Op::Erase}},
      {Event::Progress{Op::Erase, 1024}},
      {Event::Started{Op::Erase}},
      {Event::Progress{Op::Erase, 512}},
      {Event::Failed{Op::Erase}},
  };
  const std::vector<std::string> expected{
      "# Erasing... [--------------------] 0.0% \r", "# Erasing... [##########----------] 50.0% \r",
      "# Erasing... [--------------------] 0.0% \r", "# Erasing... [#####---------------] 25.0% \r"};
  EXPECT_EQ(report_all(report_flash_progress, events), expected) << "a bar without total keeps the known one";
}

TEST(FlashProgress, CallbacksOverTheSimulatedFlashLoader) {
  SimulatedTarget target;
  auto session = (*target.open(target.list_probes()[0]))->attach("STM32F411CE", AttachMode::Normal).value();
  auto [out, lines] = make_channel<std::string>();

  ASSERT_TRUE(session->erase_chip(erase_progress_callback(out)));
  auto erase = test::drain(lines);
  // The start line, 32 progress steps and the closing line. This has to stop the test on a
  // mismatch, since the checks below index into the list.
  ASSERT_EQ(erase.size(), 1u + 32u + 1u);
  EXPECT_EQ(erase.front(), "# Erasing... [--------------------] 0.0% \r");
  EXPECT_EQ(erase[erase.size() - 2], "# Erasing... [####################] 100.0% \r");
  EXPECT_EQ(erase.back(), "# Chip erased.                   \n");

  // These 2048 bytes are programmed in two steps, hence the 50.0% line, while erase and verify
  // each go from 0.0% to 100.0% in one.
  const ElfImage image{"fw.elf", {{0x0800'0000, std::vector<std::uint8_t>(2048, 0x5A)}}};
  ASSERT_TRUE(session->flash(image, flash_progress_callback(out)));
  const std::vector<std::string> expected{
      "# Erasing... [--------------------] 0.0% \r",
      "# Erasing... [####################] 100.0% \r",
      "# Erasing ... Done.          \n",
      "# Flashing... [--------------------] 0.0% \r",
      "# Flashing... [##########----------] 50.0% \r",
      "# Flashing... [####################] 100.0% \r",
      "# Flashing ... Done.         \n",
      "# Verifying... [--------------------] 0.0% \r",
      "# Verifying... [####################] 100.0% \r",
      "# Verification complete.      \n",
  };
  // The earlier drain took the chip erase lines, so only those of the flash are left here.
  EXPECT_EQ(test::drain(lines), expected);
}

}  // namespace
}  // namespace qv
