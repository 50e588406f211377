#include "control/action_handler/hardware_actions.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/overloaded.h"
#include "base/text.h"
#include "control/action_handler/run_actions.h"  // start_toolchain_install
#include "control/app_state.h"
#include "control/toolchain_check.h"
#include "model/block_reference.h"
#include "model/chip_settings.h"
#include "model/mode_indices.h"  // join_name_list
#include "model/validation/validation.h"
#include "platforms/stm32/firmware_dependencies.h"  // firmware_rust_minimum
#include "platforms/stm32/program_request.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "simulation/scope_recording.h"

namespace qv {

namespace {

constexpr std::size_t k_listed_issues = 3;

// A command stamped with the E-STOPs triggered so far, so that a later E-STOP drops it,
// and naming the board the window chose.
HardwareCommand stamped(const AppState& app, HardwareCommand::Kind kind,
                        std::shared_ptr<const ProgramRequest> request = nullptr) {
  return {kind, std::move(request), app.emergency_stop ? app.emergency_stop->count() : 0, app.chosen_probe};
}

// Logs `line` and sends `kind` to the service thread, started when there is none; a
// failed send is ignored.
void command_board(AppState& app, const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry,
                   std::string_view line, HardwareCommand::Kind kind) {
  const Sender<HardwareCommand> commands = ensure_hardware_service(app, out, telemetry);
  app.log(line);
  commands.send(stamped(app, kind));
}

// The part the board is taken to be, for an E-STOP that finds no session: the chip it
// reported, else the project's when the registry knows it; empty when neither.
std::string board_chip(const AppState& app) {
  if (app.detected_chip && find_family_definition(app.hardware, *app.detected_chip)) return *app.detected_chip;
  const std::string project_chip = app.project.chip_settings(app.block_registry).chip_model;
  return find_family_definition(app.hardware, project_chip) ? project_chip : std::string();
}

// E-STOP: the halt goes out at once on the E-STOP's own thread, whatever the service
// thread is doing; the Stop command then closes the session once the service gets to
// it. A Program waiting for its toolchain check or its identification is given up,
// and the board's halt stays unconfirmed until an E-STOP confirms it.
void emergency_stop(AppState& app, const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry) {
  app.target_running = false;
  app.probe_choice_dialog.reset();  // the Program that asked is given up; the E-STOP asks nothing
  app.program_after_identification = false;
  app.program_toolchain_status.reset();
  app.program_check_receiver.reset();
  app.program_check_after_install = false;
  const Sender<HardwareCommand> commands = ensure_hardware_service(app, out, telemetry);
  app.log("# EMERGENCY STOP triggered.");
  if (app.emergency_stop) app.emergency_stop->trigger(board_chip(app));
  commands.send(stamped(app, HardwareCommand::Kind::Stop));
}

// Program step 1, off the main thread: the status a finished check left for this
// Program, else none while a check runs (its answer queues Program again).
std::optional<ToolchainStatus> take_toolchain_status(AppState& app) {
  if (auto status = std::exchange(app.program_toolchain_status, std::nullopt)) return status;
  if (!app.hardware_services.check_toolchain) return ToolchainStatus{};  // no check: no toolchain
  start_program_toolchain_check(app, app.hardware_services.check_toolchain, project_rust_minimum(app), false);
  return std::nullopt;
}

// Program step 1; true when the toolchain is ready.
bool toolchain_ready_or_offer_download(AppState& app, const ToolchainStatus& status) {
  if (status.ready) return true;
  ToolchainAdvice advice = advise_missing_toolchain(app.settings.toolchain_mode, status);
  for (const std::string& line : advice.errors) app.log(line, true);
  // Said in the strip too, which stays when the question is answered No.
  app.clear_refusal();
  app.show_refusal({}, advice.strip);
  if (advice.dialog) app.confirmation_dialog = std::move(advice.dialog);
  app.program_after_identification = false;
  return false;
}

// The registry's parts that a detected name with an unknown package letter ("x") may
// be, in byte order; the name itself when it has no such letter.
std::vector<std::string> parts_matching(const HardwareRegistry& hardware, const std::string& detected) {
  if (detected.find('x') == std::string::npos) return {detected};
  std::vector<std::string> parts;
  for (const auto& [part, package] : hardware.packages)
    if (part.size() == detected.size() && chip_names_compatible(part, detected)) parts.push_back(part);
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Program step 4; true when programming goes on.
bool chip_matches_or_ask(AppState& app, const Project& project, const std::string& detected) {
  if (app.chip_mismatch_dialog) return true;  // an open dialog already asks
  const std::string project_chip = project.chip_settings(app.block_registry).chip_model;
  if (chip_names_compatible(project_chip, detected)) return true;
  // The dialog offers a part the project can take: the first the detected name may be.
  const std::vector<std::string> parts = parts_matching(app.hardware, detected);
  if (!parts.empty() && find_family_definition(app.hardware, parts.front())) {
    if (parts.size() > 1 || parts.front() != detected)
      app.log("# The board's package cannot be read: " + detected + " may be " + join_name_list(parts) +
              "; the dialog offers " + parts.front() + ".");
    ChipMismatchDialog dialog;
    static_cast<ChipCheckReport&>(dialog) =
        run_project_validation(project, app.block_registry, app.hardware, parts.front(), validate_project);
    dialog.can_program = dialog.errors.empty();
    app.chip_mismatch_dialog = std::move(dialog);
    return false;
  }
  app.log("# WARNING: Project target is " + project_chip + ", but detected " + detected +
              " (unknown to registry). Continuing anyway.",
          true);
  return true;
}

// Says why Program refuses the model: the diagram's errors, then a line of its own for
// each refused block, in the Terminal and in the strip.
void refuse_program(AppState& app, const ProgramRequestFailure& failure) {
  for (const std::string& line : failure.diagram_errors) app.report_problem(line);
  std::vector<std::string> strip;
  for (const std::string& error : failure.block_errors) strip.push_back("# Config Error: " + error);
  if (strip.empty()) strip.push_back("# Config Error: " + failure.message);
  for (const std::string& line : strip) app.report_problem(line);
  strip.insert(strip.end(), failure.diagram_errors.begin(), failure.diagram_errors.end());
  app.show_refusal(failure.marks, strip);
}

// The probes connected, for the question which of them the window programs: each with
// the part read through it and the other window that holds it, if any; the first free
// one marked.
ProbeChoiceDialog probe_choice(const AppState& app, const std::vector<ProbeInfo>& probes) {
  ProbeChoiceDialog dialog;
  bool marked = false;
  for (const ProbeInfo& probe : probes) {
    ProbeChoiceDialog::Row row{probe, {}, {}};
    if (const auto chip = app.probe_chips.find(probe_key(probe)); chip != app.probe_chips.end()) row.chip = chip->second;
    if (const auto& claims = app.hardware_services.probe_claims)
      if (const auto holder = claims->held_elsewhere(probe))
        row.held_by = "held by " + holder_name(*holder) + ", which " + std::string(hold_text(holder->hold));
    if (!marked && row.held_by.empty()) {
      dialog.selected = dialog.rows.size();
      marked = true;
    }
    dialog.rows.push_back(std::move(row));
  }
  return dialog;
}

// Program and its identification go to the board the window chose. With more than one
// probe connected and none chosen, or the chosen one gone while others are connected,
// the probes are listed in a question and Program waits for the answer (false); the
// one probe of a window that chose none becomes its board.
bool board_probe_chosen(AppState& app) {
  const std::shared_ptr<ProbeBackend>& backend = app.hardware_services.probe_backend;
  if (!backend) return true;
  const std::vector<ProbeInfo> probes = backend->list_probes();
  std::string gone;
  if (app.chosen_probe) {
    if (find_probe(probes, *app.chosen_probe) || probes.empty()) return true;  // none: the service says so
    gone = probe_name(*app.chosen_probe);
  } else if (probes.size() < 2) {
    if (probes.size() == 1) choose_board_probe(app, probes.front());
    return true;
  }
  app.probe_choice_dialog = probe_choice(app, probes);
  app.probe_choice_dialog->gone = gone;
  app.log("# " + std::to_string(probes.size()) + (probes.size() == 1 ? " probe is" : " probes are") +
          " connected" + (gone.empty() ? " and none is chosen for this window" : " and the one chosen for this window, " + gone + ", is not") +
          ": choose the board to program.");
  return false;
}

void program(AppState& app, Project& project, const Sender<std::string>& out, const Sender<TelemetryFrame>& telemetry) {
  // A Program the user starts judges the model first: one it refuses anyway is said at
  // once, before the toolchain check (seconds, and perhaps a download offered) and the
  // board. A Program queued again by the check's answer or the board's was judged then.
  if (!app.program_toolchain_status) {
    if (const std::optional<ProgramRequestFailure> refused = program_model_refusal(app.block_registry, project)) {
      app.clear_refusal();
      refuse_program(app, *refused);
      app.program_after_identification = false;
      return;
    }
  }
  const std::optional<ToolchainStatus> toolchain = take_toolchain_status(app);
  if (!toolchain || !toolchain_ready_or_offer_download(app, *toolchain)) return;
  if (!board_probe_chosen(app)) {
    app.program_toolchain_status = toolchain;  // for the Program that the answer queues
    return;
  }
  if (!app.detected_chip) {
    app.program_toolchain_status = toolchain;  // for the Program that the answer queues
    app.identification_pending = app.program_after_identification = true;
    command_board(app, out, telemetry, "# Identifying hardware (Async)...", HardwareCommand::Kind::IdentifyChip);
    return;
  }
  app.program_after_identification = false;
  if (!chip_matches_or_ask(app, project, *app.detected_chip)) return;
  if (!hardware_validation_passes(app, project, "# Cannot program")) return;

  auto request =
      prepare_program_request(ProgramContext{app.block_registry, app.hardware, app.settings.toolchain_mode}, project);
  app.clear_refusal();
  if (!request) {
    refuse_program(app, request.failure());
    return;
  }
  app.scope_channels = collect_scope_channels(project.sheets);
  const Sender<HardwareCommand> commands = ensure_hardware_service(app, out, telemetry);
  if (!commands.send(stamped(app, HardwareCommand::Kind::Program,
                             std::make_shared<const ProgramRequest>(std::move(*request))))) {
    app.log("# Error sending program command: sending on a closed channel", true);
    app.hardware_sender.reset();  // the next hardware action starts a new thread
  }
}

}  // namespace

void dispatch_hardware_action(AppState& app, Project& project, const HardwareAction& action, Sender<std::string> out,
                              Sender<TelemetryFrame> telemetry) {
  using Kind = HardwareCommand::Kind;
  std::visit(Overloaded{
                 [&](const HardwareAction::Program&) { program(app, project, out, telemetry); },
                 [&](const HardwareAction::Restart&) {
                   command_board(app, out, telemetry, "# Requesting Restart...", Kind::Restart);
                 },
                 [&](const HardwareAction::EmergencyStop&) { emergency_stop(app, out, telemetry); },
                 [&](const HardwareAction::FixProbeDriver&) {
                   command_board(app, out, telemetry, "# Fixing probe driver (Zadig / WinUSB)...",
                                 Kind::FixProbeDriver);
                 },
                 [&](const HardwareAction::InstallToolchain& install) {
                   app.log("# Starting manual toolchain installation...");
                   start_toolchain_install(app, install.mode, out);
                 },
             },
             action.kind);
}

Sender<HardwareCommand> ensure_hardware_service(AppState& app, const Sender<std::string>& out,
                                                const Sender<TelemetryFrame>& telemetry) {
  if (app.hardware_sender) return *app.hardware_sender;
  app.log("# Spawning new Hardware Service Thread...");
  if (!app.hardware_services.probe_claims && !app.hardware_services.probe_claims_unavailable.empty())
    app.log("# WARNING: This window cannot see which boards other Quorvane windows hold (" +
                app.hardware_services.probe_claims_unavailable +
                "): Program and the E-STOP may reach a board that another window programs or halted.",
            true);
  auto [commands, command_receiver] = make_channel<HardwareCommand>();
  auto [identification, identification_receiver] = make_channel<ChipIdentification>();
  auto [stops, stop_receiver] = make_channel<StopOutcome>();
  app.hardware_sender = commands;
  app.identification_receiver = std::move(identification_receiver);
  app.stop_receiver = std::move(stop_receiver);
  try {
    // The threads share the backend, so it outlives any replacement of the services.
    app.emergency_stop = std::make_shared<EmergencyStop>(app.hardware_services.probe_backend, out, stops,
                                                         app.hardware_services.probe_claims);
    if (app.chosen_probe) app.emergency_stop->board(*app.chosen_probe);
    // A thread of an earlier channel ends once that channel is gone: waited for here.
    app.hardware_thread.reset();
    app.hardware_thread = std::make_unique<HardwareServiceThread>(
        app.hardware_services.probe_backend,
        HardwareServiceLinks{std::move(command_receiver), out, telemetry, std::move(identification), std::move(stops),
                             app.emergency_stop, nullptr, app.hardware_services.probe_claims});
  } catch (const std::system_error& e) {
    // The receiver went with the thread, so the first Program send fails and drops the sender.
    app.log("# Failed to start the Hardware Service Thread: " + std::string(e.what()), true);
  }
  return commands;
}

RustMinimum project_rust_minimum(const AppState& app) {
  return firmware_rust_minimum(project_hal_crate(app.project, app.block_registry, app.hardware));
}

void choose_board_probe(AppState& app, const ProbeInfo& probe) {
  // The part read belongs to the board read through the probe chosen before, or through
  // the only one (none chosen yet): another board's is its own, when it was read.
  const auto chip = app.probe_chips.find(probe_key(probe));
  if (chip != app.probe_chips.end()) app.detected_chip = chip->second;
  else if (app.chosen_probe && !same_probe(*app.chosen_probe, probe)) app.detected_chip.reset();
  app.chosen_probe = probe;
  if (app.emergency_stop) app.emergency_stop->board(probe);
}

void take_chip_identification(UiState& app) {
  if (!app.identification_receiver) return;
  for (auto received = app.identification_receiver->try_recv(); std::holds_alternative<ChipIdentification>(received);
       received = app.identification_receiver->try_recv()) {
    ChipIdentification& answer = std::get<ChipIdentification>(received);
    app.identification_pending = false;
    if (answer.chip) {
      if (answer.probe) app.probe_chips[probe_key(*answer.probe)] = *answer.chip;
      app.detected_chip = std::move(answer.chip);
      if (app.program_after_identification) app.push_action({HardwareAction{HardwareAction::Program{}}});
    } else {
      app.detected_chip.reset();
      app.program_after_identification = false;
      app.program_toolchain_status.reset();
    }
  }
}

void take_stop_outcomes(UiState& app) {
  if (!app.stop_receiver) return;
  for (auto received = app.stop_receiver->try_recv(); std::holds_alternative<StopOutcome>(received);
       received = app.stop_receiver->try_recv()) {
    app.target_halt_unconfirmed = !std::get<StopOutcome>(received).halted;
    // The service's lines say why; a board that may still run must not go unnoticed.
    if (app.target_halt_unconfirmed) app.show_terminal = true;
  }
}

bool hardware_validation_passes(AppState& app, Project& project, std::string_view refusal) {
  const std::vector<BlockingIssue> issues = collect_blocking_issues(project.sheets, app.block_registry, app.hardware);
  if (issues.empty()) return true;
  const std::size_t n = issues.size();
  app.report_problem(std::string(refusal) + ": " + std::to_string(n) + " hardware validation error(s) on the project.");
  for (std::size_t i = 0; i < std::min(n, k_listed_issues); ++i)
    app.report_problem("#   " + issues[i].block + ": " + issues[i].message);
  if (n <= k_listed_issues)
    app.report_problem("# Open the property editor to resolve them.", false);
  else
    app.report_problem("#   ...and " + std::to_string(n - k_listed_issues) + " more. Open the property editor to resolve them.",
                       false);
  return false;
}

std::vector<BlockingIssue> collect_blocking_issues(SheetMap& sheets, const BlockRegistry& catalogue,
                                                   const HardwareRegistry& hardware) {
  for (SheetMap::Entry& entry : sheets)
    if (entry.sheet.needs_validation) validate_project(entry.sheet, catalogue, hardware);
  std::vector<BlockingIssue> issues;
  for (const SheetMap::Entry& entry : sheets)
    for (const ValidationIssue& issue : entry.sheet.issues) {
      if (issue.severity == IssueSeverity::Warning) continue;
      const auto& blocks = entry.sheet.blocks;
      const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.id == issue.block_id; });
      issues.push_back({block == blocks.end()
                            ? "a block missing from " + entry.sheet.sheet_name + " (ID " + format_object_id(issue.block_id) + ")"
                            : block_reference(catalogue, *block, entry.sheet.sheet_name, block->id),
                        issue.message});
    }
  return issues;
}

bool chip_names_compatible(std::string_view a, std::string_view b) {
  // ST's "x" stands for a letter, never for a digit or another mark.
  const auto open_letter = [](char x, char other) { return x == 'x' && is_ascii_letter(other); };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i)
    if (a[i] != b[i] && !open_letter(a[i], b[i]) && !open_letter(b[i], a[i])) return false;
  return true;
}

}  // namespace qv
