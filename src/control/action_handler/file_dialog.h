// File panels: an open panel for one file, or a save panel. The desktop's file chooser
// (zenity) shows them from a thread of its own, so the window keeps drawing while a
// panel is open; the answer arrives on a channel that the frame polls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "control/action.h"

namespace qv {

struct FileFilter {
  std::string name;                     // "JSON Project"
  std::vector<std::string> extensions;  // without the dot: "json"
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class FilePanelKind : std::uint8_t { Open, Save };

struct FilePanel {
  FilePanelKind kind = FilePanelKind::Open;
  std::optional<FileFilter> filter;
  std::optional<std::string> suggested_name;  // save panels: the file name offered
  std::optional<std::string> title;           // none: the chooser's own
  std::optional<std::string> folder;          // where the panel starts; none: the working folder
  friend bool operator==(const FilePanel&, const FilePanel&) = default;
};

// The chosen path as the chooser gave it (bytes, not necessarily UTF-8); none when
// the panel was cancelled.
using FilePanelAnswer = std::optional<std::string>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows `panel`. Its answer arrives on the returned receiver; a receiver whose
  // sender is gone without an answer counts as cancelled.
  virtual Receiver<FilePanelAnswer> show(const FilePanel& panel) = 0;
};

// Panels shown by `zenity --file-selection`. A chooser that cannot run, or fails,
// prints "Failed to show the file dialog: {reason}" on standard error and answers as
// cancelled.
class ZenityFileDialogs final : public FileDialogs {
 public:
  Receiver<FilePanelAnswer> show(const FilePanel& panel) override;
};

// zenity's argument vector for `panel`; a save panel asks before replacing a file.
std::vector<std::string> zenity_arguments(const FilePanel& panel);

// The question Save asks before it writes over a project file that another program
// changed since this one read or wrote it; nothing is written while it is open.
enum class ChangedFileAnswer { Overwrite, SaveAs, Cancel };
struct ChangedFileQuestion {
  std::string path;                         // the project's file
  std::optional<ChangedFileAnswer> answer;  // set by the window, carried out by finish_file_action
};

// A file action waiting for its panel's answer.
struct PendingFilePanel {
  FileAction action;  // Open, SaveAs, ExportPdf, ExportStm32Code or ExportDesktopCode
  Receiver<FilePanelAnswer> answer;
  std::string export_text;  // the code exports: the text, built before the panel opens
};

}  // namespace qv
