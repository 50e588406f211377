/*
 * Draws one frame of the progress strip from the counters of a SimulationJob, which it only reads.
 * The text and the bar both ask writing_recording whether to count rows or steps, so they follow
 * the same phase rule. A click on the button is merely returned; cancelling the job is left to the
 * caller.
 */
#include "view/simulation_progress.h"

#include <algorithm>

#include "base/number_format.h"
#include "view/fonts.h"
#include "view/update_notice.h"

namespace qv {

namespace {

constexpr ImU32 k_progress_ink = IM_COL32(255, 255, 255, 255);
constexpr float k_progress_bar_width = 240;
constexpr float k_progress_gap = 14;

}  // namespace

namespace {

// Whether the worker is past the steps and writing the CSV file.
bool writing_recording(const SimulationJob& job) {
  // A run without a CSV file keeps showing steps after that phase. This test also guards the
  // dereference of the file name in simulation_progress_line.
  return job.phase() != RunPhase::Steps && job.settings().csv_file_name;
}

}  // namespace

std::string simulation_progress_line(const SimulationJob& job) {
  if (job.cancelling()) return "Cancelling\u2026";
  const SimulationSettings& s = job.settings();
  if (writing_recording(job))
    return "Writing " + *s.csv_file_name + ": " + std::to_string(job.rows_done()) + " of " +
           std::to_string(job.rows()) + " rows";
  // Read once, so that the count and the time in the line agree even if the worker moves on
  // meanwhile.
  const std::uint64_t done = job.steps_done();
  // Steps count from time 0, so one step done shows t = 0. The test for zero keeps the unsigned
  // subtraction from wrapping.
  return "Simulating: " + std::to_string(done) + " of " + std::to_string(job.steps()) + " steps, t = " +
         step_time_text(done == 0 ? 0 : done - 1, s.dt) + " s of " + format_positional(s.duration) + " s";
}

namespace {

// The part of the phase done, 0 to 1.
float progress_fraction(const SimulationJob& job) {
  const bool recording = writing_recording(job);
  const std::uint64_t done = recording ? job.rows_done() : job.steps_done();
  const std::uint64_t all = recording ? job.rows() : job.steps();
  // Avoids dividing by zero: a recording without rows shows an empty bar, a run without steps a
  // full one.
  if (all == 0) return recording ? 0.0f : 1.0f;
  return static_cast<float>(static_cast<double>(done) / static_cast<double>(all));
}

}  // namespace

bool show_simulation_progress(const SimulationJob& job, float strip_width) {
  const ScopedFont font(k_gui_font_size);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = strip_width - 2 * k_simulation_strip_margin.x;
  const float text_y = origin.y + (k_update_row_height - ImGui::GetTextLineHeight()) / 2;

  const std::string line = simulation_progress_line(job);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, text_y));
  ImGui::PushStyleColor(ImGuiCol_Text, k_progress_ink);
  ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
  const float text_end = origin.x + ImGui::CalcTextSize(line.c_str()).x;

  const char* label = "Cancel";
  const float button_width = ImGui::CalcTextSize(label).x + 2 * k_strip_button_padding_x;
  const float button_x = origin.x + width - button_width;
  // The bar ends one gap left of the button and is 240 wide unless the text pushes its start
  // right. With the button at 726, it starts at 472; text ending at 500 moves that to 514 and
  // leaves 198.
  const float bar_x = std::max(text_end + k_progress_gap, button_x - k_progress_gap - k_progress_bar_width);
  // With 20 points or less left over, the bar is omitted and only text and button remain.
  if (button_x - k_progress_gap - bar_x > 20) {
    const float fraction = progress_fraction(job);
    ImGui::SetCursorScreenPos(ImVec2(bar_x, origin.y + (k_update_row_height - 12) / 2));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(255, 255, 255, 60));
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, k_progress_ink);
    // The empty overlay text suppresses the percentage ImGui would otherwise print on the bar.
    ImGui::ProgressBar(fraction, ImVec2(button_x - k_progress_gap - bar_x, 12), "");
    ImGui::PopStyleColor(2);
  }

  ImGui::SetCursorScreenPos(ImVec2(button_x, origin.y));
  ImGui::BeginDisabled(job.cancelling());
  // The result is kept in a variable because EndDisabled must run before returning, to match
  // BeginDisabled.
  const bool clicked =
      strip_button(label, k_progress_ink, IM_COL32(0, 0, 0, 0), IM_COL32(255, 255, 255, 50), 1, k_progress_ink);
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace qv
