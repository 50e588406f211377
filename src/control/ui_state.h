// The interface state of the application: the catalogues and settings loaded at
// start-up and everything the per-frame update and the windows keep between frames,
// except the document (see control/app_state.h). Built once by load_startup_state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "analysis/root_locus.h"
#include "base/channel.h"
#include "base/platform.h"
#include "control/action.h"
#include "control/analysis_job.h"
#include "control/dialog_state.h"
#include "control/log.h"
#include "control/simulation_job.h"
#include "control/undo_history.h"
#include "hardware/hardware_registry.h"
#include "model/block_palette.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/selection.h"
#include "model/sheet.h"
#include "platforms/stm32/probe/rtt_telemetry.h"
#include "platforms/stm32/runner/chip_identification.h"
#include "platforms/stm32/runner/emergency_stop.h"
#include "platforms/stm32/runner/hardware_command.h"
#include "platforms/stm32/runner/hardware_service.h"  // HardwareServiceThread
#include "service/app_settings.h"
#include "service/toolchain_status.h"
#include "service/update_check.h"
#include "simulation/engine/simulation.h"
#include "simulation/scope_recording.h"
#include "simulation/simulation_run.h"
#include "simulation/unconnected_inputs.h"

namespace qv {

// The options of the linear analyses; not saved, every run starts with these.
struct AnalysisSettings {
  bool pole_tracking = true;
  double snapshot_interval = 0.1;  // seconds
  double perturbation_delta = 0.01;
  bool lock_logic_memory = true;
  bool filter_fast_poles = true;
  double fast_pole_threshold = -100.0;
  bool root_locus = true;
  std::uint32_t root_locus_steps = 25;
  bool bode = true;
  double bode_min_frequency = 0.01;  // Hz
  double bode_max_frequency = 100.0;
  std::uint32_t bode_points_per_decade = 40;
  bool negative_feedback = true;
  // How much of a board's live stream is kept at full rate; older samples are thinned.
  double live_history_hours = 2.0;
};

// What the file notice strip shows: the last report of a file the user had written.
// A failure stays until dismissed or replaced; a success goes at its expiry.
struct FileNotice {
  platform::FileReport report;  // its line valid UTF-8
  std::optional<std::chrono::steady_clock::time_point> expiry;
};
inline constexpr std::chrono::seconds k_file_notice_time{8};

// A probe the analysis panes offer: a GainProbe (its gain slot) or a FrequencyProbe
// (its float-memory base), named by its "label" or its id in decimal.
struct ProbeChoice {
  std::string label;
  std::uint64_t block_id = 0;
  std::size_t slot = 0;  // in memory_float
  friend bool operator==(const ProbeChoice&, const ProbeChoice&) = default;
};

// Scope block id → signal label → the newest value of a live stream.
using LatestValues = std::map<std::uint64_t, std::map<std::string, double>>;
// Telemetry column name ("exec_us", "jitter_us", "overruns", "…_stall", "…_stall_us") →
// its newest value.
using TimingValues = std::map<std::string, double>;

enum class ToolMode : std::uint8_t { Selector, Pan, Connection };
enum class SettingsTab : std::uint8_t { Canvas, Compiler, Analysis, Shortcuts };

struct Clipboard {
  std::vector<Block> blocks;
  std::vector<Connection> connections;
  std::vector<DataLabel> data_labels;
};

// A group waiting to be placed with a click on the canvas (a block from the Add Block
// window, a paste, a new data label). Items carry their final ids and positions in
// the group's own frame; the frame's point `offset` lands on the clicked point.
struct PendingPlacement {
  std::vector<Block> blocks;
  std::vector<Connection> connections;
  std::vector<DataLabel> data_labels;
  Vec2 offset;  // millimetres
};

// One point of a wire: the wire's id and the point's index in it.
struct WirePointRef {
  ObjectId wire;
  std::size_t index = 0;
  friend bool operator==(const WirePointRef&, const WirePointRef&) = default;
};

// A search or usages hit on another sheet, selected once that sheet is open.
struct PendingReveal {
  ObjectId item;
  SearchResultKind kind = SearchResultKind::Block;
  SheetId sheet;
};

// What a primary drag on the canvas with the Selector tool is doing.
struct DragState {
  struct Idle {};
  struct RubberBand {
    Vec2 start;  // where the drag started, screen points
    Rect band;   // spanned by the start and the pointer, screen points
  };
  struct MoveSelection {};
  struct WirePoint {
    std::size_t index = 0;  // the point dragged in the one selected wire
  };
  std::variant<Idle, RubberBand, MoveSelection, WirePoint> kind;

  bool is_idle() const { return std::holds_alternative<Idle>(kind); }
};

// What the "Unsaved Changes" question holds back until the project is saved or its
// changes are given up: the window's close, or a file action that replaces the project.
struct HeldBack {
  bool close = false;
  std::optional<FileAction> replacement;  // New, Open or Open Example
};

// What a number field says under itself after refusing a text: the reason with the
// value that stays ("not a number\nkept 0.01 s"), made while that value showed as
// `kept_text`. It shows as long as the value does.
struct FieldRefusal {
  std::string note;
  std::string kept_text;
  int shown_from_frame = 0;  // the GUI's frame from which the note shows
};

// How long a revealed or focused item stays highlighted.
inline constexpr auto k_highlight_flash = std::chrono::milliseconds(800);

// The most lines of a refusal that the notice strip shows: the strip stays low enough
// not to hide under the windows docked below it.
inline constexpr std::size_t k_refusal_notice_lines = 2;

struct UiState {
  // ---- Catalogues, settings and switches ----
  BlockRegistry block_registry;
  HardwareRegistry hardware;
  AppSettings settings;
  bool debug_mode = false;  // offers the debug-only key commands
  AnalysisSettings analysis;

  // ---- Queues and editing state ----
  std::deque<Action> action_queue;
  std::vector<LogEntry> log_entries;
  ToolMode tool_mode = ToolMode::Selector;
  Selection selection;
  Clipboard clipboard;
  std::optional<PendingPlacement> pending_placement;
  UndoHistory undo_history;
  // The number fields' refusals, by field (view/property_editor/field_refusal.h). They
  // belong to the open project: one that replaces it starts without them.
  std::map<std::string, FieldRefusal> field_refusals;

  // ---- Canvas ----
  std::vector<Vec2> wire_points;            // the wire being drawn, sheet millimetres
  bool wiring = false;                      // a wire is being drawn
  bool wire_from_selector = false;          // started from a port with the Selector tool, which it returns to
  DragState drag_state;
  std::vector<WirePointRef> attached_ends;  // ends of unselected wires that follow the moved selection
  std::set<ObjectId> usage_highlights;  // drawn highlighted
  std::optional<std::chrono::steady_clock::time_point> highlight_expiry;  // then usage_highlights empties
  bool centre_request = false;  // bring centre_point to the canvas's middle next frame
  std::optional<float> canvas_top;  // where the canvas began in the last frame, screen y
  std::optional<float> sheet_tabs_bottom;  // where the sheet-tab strip ended in this frame, screen y
  Vec2 centre_point;            // sheet millimetres
  ObjectId focus_block_request;  // block to select and centre after the next sheet action; 0 = none
  std::optional<PendingReveal> pending_reveal;  // applied after the next sheet action
  std::optional<Vec2> context_menu_pos;  // pointer at the last secondary click on the canvas
  bool edit_active = false;  // an annotation's text is being edited in place
  ObjectId edit_target;      // that block; 0 = none
  std::string edit_text;
  // The sheet chooser of a mode selector with several sheets, opened where it was asked for.
  bool open_subsystem_request = false;
  Vec2 open_subsystem_pos;  // screen points
  std::vector<std::string> subsystem_choices;

  // ---- Windows and dialogs ----
  bool show_terminal = false;
  bool show_analysis_console = false;
  bool show_settings = false;
  bool show_about = false;
  SettingsTab settings_tab = SettingsTab::Canvas;
  bool color_popup_open = false;
  bool analysis_console_docked = true;
  bool property_windows_docked = true;
  float properties_width = 300.0f;
  // Where the toolbar, the property window and the Analysis Console were drawn in the
  // last frame that drew them (screen points); the canvas keeps the sheet clear of them.
  std::optional<Rect> toolbar_rect;
  std::optional<Rect> properties_rect;
  std::optional<Rect> console_rect;
  std::optional<float> console_width;
  bool show_add_block = false;
  std::string block_search_text;        // the Add Block window's search, kept between openings
  PaletteOpenMap palette_category_open;  // its sections' open state
  bool show_search = false;
  std::string search_query;
  std::vector<SearchResult> search_results;
  std::uint64_t search_selected = 0;
  bool show_find_usages = false;
  std::vector<SearchResult> usage_results;
  std::uint64_t usages_selected = 0;
  std::optional<ConfirmationDialog> confirmation_dialog;
  std::optional<ChipMismatchDialog> chip_mismatch_dialog;
  std::optional<ProbeChoiceDialog> probe_choice_dialog;
  // The "Unsaved Changes" question (control/unsaved_changes.h): open, what it holds
  // back, and what a "Save" answer carries out once its save has finished.
  bool show_unsaved_changes = false;
  HeldBack held_by_question;
  std::optional<HeldBack> held_by_save;
  // "Don't Save" was answered for the replacement being dispatched: it goes ahead
  // without asking, and the changes are given up only once it has replaced the project.
  bool changes_given_up = false;
  std::optional<Manifest> available_update;
  std::optional<FileNotice> file_notice;

  // ---- Toolbar and sheet tabs ----
  bool target_running = false;  // a programmed board runs and streams telemetry: Program becomes Stop
  bool target_halt_unconfirmed = false;  // the last E-STOP did not halt the board: Program stays Stop
  std::optional<SheetId> renaming_sheet;  // its tab shows the rename field
  std::string rename_buffer;              // the name being edited there

  // ---- Analysis Console view ----
  bool show_signal_monitor = true;
  bool show_analysis_pane = false;
  bool prefer_bode = false;
  float analysis_split = 0.5f;  // share of the width given to the right-hand pane
  std::uint64_t selected_plot_group = 1;
  std::optional<double> selected_time;
  double window_start = 0.0, window_end = 10.0;  // seconds shown by the panes
  double data_start = 0.0, data_end = 0.0;
  double latest_time = 0.0;
  double run_duration = 10.0;
  double live_history = 30.0;
  double sample_period = 0.01;  // seconds between samples: the run's step, or the stream's (codegen/stream_timing.h)
  bool follow_live = true;
  bool live_history_thinned = false;  // the live stream's history outgrew live_history_hours
  std::optional<ScopeTraces> snapshot_traces;  // the ghost copy of a run the Signal Monitor compares against

  // ---- Results of the latest simulation run (control/action_handler/simulation.h) ----
  BlockOrigins block_origins;      // flat block id → sheet path and label
  ScopeChannels scope_channels;    // scope block id (project and flat ids) → display settings
  ScopeTraces scope_traces;        // the traces the panes draw: finite samples only
  std::optional<ScopeTraces> run_traces;  // a live stream's whole history (a simulated run has only scope_traces)
  // Counts replacements of the trace stores: every writer that replaces or clears
  // scope_traces, run_traces or snapshot_traces adds one (appending samples needs not),
  // so that views caching per-series data know it is stale.
  std::uint64_t traces_revision = 0;
  // Pole tracking: the run's snapshots and its Simulation (traces emptied), which the
  // panes linearise; absent after a run without pole tracking, and while the analysis
  // job holds the Simulation.
  std::optional<std::vector<SimulationSnapshot>> snapshots;
  std::optional<Simulation> kept_simulation;
  std::vector<ProbeChoice> gain_probe_choices;
  std::optional<std::uint64_t> selected_gain_probe;
  std::vector<ProbeChoice> frequency_probe_choices;
  std::optional<std::uint64_t> selected_frequency_probe;
  std::optional<PoleSet> pole_set;            // poles at the snapshot at pole_set_time
  std::optional<std::string> pole_set_error;  // why the linearisation gave no poles
  double pole_set_time = 0.0;
  std::optional<RootLocus> root_locus;
  std::optional<std::string> root_locus_error;  // why the sweep failed (a missing probe is no error)
  // The sweep for the cached pole set was tried; a missing probe leaves it without
  // result or error, and this keeps the pole pane from trying again every frame.
  bool root_locus_tried = false;
  std::optional<double> bode_time;  // the analysis time of the cached response or message
  std::optional<BodeResponse> bode_response;
  std::optional<std::string> bode_message;
  // The crossovers of a response were logged since the last run, range or probe chosen.
  bool bode_crossovers_told = false;
  // The inputs the latest run read as 0, called out on their sheets while nothing drives them.
  std::vector<UnconnectedInput> unconnected_inputs;
  // Where the latest refused Simulate, export or Program found errors, called out on their
  // sheets until the next attempt or the next edit; and the text the notice strip shows
  // of that refusal.
  std::vector<BlockMark> refusal_marks;
  std::string refusal_notice_text;
  // What the strip says of an Undo or Redo whose step belongs to another sheet, until a
  // step is taken.
  std::string history_notice_text;

  // ---- Live stream of a programmed board (filled by the telemetry intake) ----
  LatestValues latest_values;  // the newest value of every series of the stream
  TimingValues timing_values;  // the newest on-target timing figures, by column name

  // ---- Background work ----
  std::unique_ptr<SimulationJob> simulation_job;  // a Simulate run going on (control/action_handler/simulation.h)
  std::shared_ptr<RunHold> run_hold;  // where a test holds the next run's worker; none otherwise
  // The panes' analyses going on (control/analysis_results.h), holding kept_simulation
  // meanwhile; those of a run given up end among the abandoned, unheard.
  std::unique_ptr<AnalysisJob> analysis_job;
  std::vector<std::unique_ptr<AnalysisJob>> abandoned_analyses;
  std::shared_ptr<RunHold> analysis_hold;  // where a test holds the next analysis job; none otherwise
  std::optional<Receiver<Manifest>> update_receiver;
  std::optional<Receiver<ToolchainStatus>> toolchain_check_receiver;
  bool toolchain_check_running = false;
  std::optional<std::chrono::steady_clock::time_point> last_toolchain_check;
  std::optional<Receiver<Unit>> toolchain_install_receiver;  // present while an installation runs
  bool resume_program_after_install = false;  // program the board once that installation ends
  std::optional<ToolchainStatus> toolchain_status;
  // Program's own check (control/toolchain_check.h): running while its receiver is
  // held; its answer waits here for the Program it queues.
  std::optional<Receiver<ToolchainStatus>> program_check_receiver;
  bool program_check_after_install = false;  // that check follows an installation for Program
  std::optional<ToolchainStatus> program_toolchain_status;
  // The telemetry of a programmed board: the hardware service sends decoded frames
  // over clones of the sender; the frame drains the receiver.
  Sender<TelemetryFrame> telemetry_sender;
  Receiver<TelemetryFrame> telemetry_receiver;

  // ---- Hardware service (control/action_handler/hardware_actions.h) ----
  // The service thread: going, it calls off the job in hand and is waited for.
  std::unique_ptr<HardwareServiceThread> hardware_thread;
  // The command sender of the running service thread: present from the first hardware
  // action until a Program cannot be sent; dropping it ends the thread.
  std::optional<Sender<HardwareCommand>> hardware_sender;
  // The chip identifications of that thread, the only answers the frame acts on.
  std::optional<Receiver<ChipIdentification>> identification_receiver;
  std::optional<Receiver<StopOutcome>> stop_receiver;  // the outcomes of its emergency stops
  // That thread's E-STOP, which halts the board without waiting for its job.
  std::shared_ptr<EmergencyStop> emergency_stop;
  std::optional<std::string> detected_chip;  // the part the board reported
  // The probe of the board this window works on, chosen by the user (or the only one
  // connected when it first programmed); Program and Read Chip ID go to it alone.
  std::optional<ProbeInfo> chosen_probe;
  // The parts this window read through each probe, by probe_key.
  std::map<std::string, std::string> probe_chips;
  bool identification_pending = false;        // an IdentifyChip awaits its answer
  bool program_after_identification = false;  // that answer queues Program again

  // AppState::log: appends `text` as a stamped line (control/log.h) and opens the Terminal
  // for an error line.
  void log(std::string_view text, bool force_error = false);
  // A line of a refusal or a failure of what the user asked for (a run, an export): in
  // the log, as an error line unless `error` is false, and on the standard error stream
  // as the log shows it, without the "# " mark of hardware lines.
  void report_problem(std::string_view line, bool error = true);
  // Tells the user what came of writing a file: the line on the standard output (on
  // the standard error when it failed), then as show_notice.
  void report_file(const platform::FileReport& report);
  // Shows a line about a file in the log and in the file notice strip.
  void show_notice(const platform::FileReport& report);
  // Shows a line the user should act on in the file notice strip, with the warning
  // sign, until it is dismissed or replaced; the log takes it as a plain line.
  void show_warning(std::string_view line);
  // A refusal of the project by Simulate, an export or Program, whose `lines` the log
  // has: `marks` called out on their sheets, and the lines in the notice strip as a
  // warning (the first k_refusal_notice_lines, the last of them followed by how many
  // more the Terminal holds).
  void show_refusal(std::vector<BlockMark> marks, const std::vector<std::string>& lines);
  // Before another attempt: the refusal's marks go, and its strip while it still shows.
  void clear_refusal();
  // AppState::push_action: queues `action` at the back; an action of kind None is dropped.
  void push_action(Action action);
  // AppState::clear_selection: the selection belongs to no sheet and holds no id.
  void clear_selection();
  // Highlights `id` alone for k_highlight_flash from now.
  void flash_highlight(ObjectId id);
};

// QV_DEBUG's value (null when unset) → the debug switch: on when present and valid
// UTF-8, whatever the value, the empty text included.
bool debug_switch_from(const char* value);

// Loads the catalogue, the hardware definitions, the debug switch and the settings,
// none of which can fail the start-up (warnings go to the standard error stream), and
// gives every other field its start value.
UiState load_startup_state();

}  // namespace qv
