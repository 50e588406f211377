/*
 * Turns a panel description into a zenity command line and runs it on a detached thread, which
 * sends its answer through a channel. Cancelling, a failed run and empty output all leave that
 * answer empty, so the receiver cannot tell them apart.
 */
#include "control/action_handler/file_dialog.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "base/platform.h"

namespace qv {

std::vector<std::string> zenity_arguments(const FilePanel& panel) {
  std::vector<std::string> args = {"zenity", "--file-selection"};
  if (panel.kind == FilePanelKind::Save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
  }
  if (panel.title) args.push_back("--title=" + *panel.title);
  // A folder ending in "/" opens that folder; a name after it is offered there.
  std::string start = panel.folder ? *panel.folder : std::string();
  if (!start.empty() && start.back() != '/') start.push_back('/');
  if (panel.suggested_name) start += *panel.suggested_name;
  // Folder "/tmp" and name "a.rs" give "/tmp/a.rs"; with neither, the argument is left out.
  if (!start.empty()) args.push_back("--filename=" + start);
  if (panel.filter) {
    std::string patterns;
    // Each pattern brings its own leading space: "json" under "JSON Project" ends as "JSON Project
    // | *.json".
    for (const std::string& extension : panel.filter->extensions) patterns += " *." + extension;
    args.push_back("--file-filter=" + panel.filter->name + " |" + patterns);
  }
  return args;
}

Receiver<FilePanelAnswer> ZenityFileDialogs::show(const FilePanel& panel) {
  auto [sender, receiver] = make_channel<FilePanelAnswer>();
  // The arguments are built before the thread starts, so it never reads `panel`, which may be gone
  // by then.
  std::thread([args = zenity_arguments(panel), sender = std::move(sender)] {
    FilePanelAnswer answer;
    const Result<platform::CapturedRun> run = platform::run_capturing_output(args);
    if (!run) {
      std::fprintf(stderr, "Failed to show the file dialog: %s\n", run.error().c_str());
    } else if (run->exit_code == 0) {
      std::string path = run->output;
      // Only one newline is removed, since a file name may itself end in one.
      if (!path.empty() && path.back() == '\n') path.pop_back();
      if (!path.empty()) answer = std::move(path);
    } else if (run->exit_code != 1) {  // 1: cancelled
      std::fprintf(stderr, "Failed to show the file dialog: zenity ended with status %d\n", run->exit_code);
    }
    (void)sender.send(std::move(answer));
  }).detach();
  return std::move(receiver);
}

}  // namespace qv
