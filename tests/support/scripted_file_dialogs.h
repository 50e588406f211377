// File panels for tests: each panel shown takes the next scripted answer at once and
// is recorded; with no answer scripted the panel stays open until the test answers it
// through `open_senders`.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "control/action_handler/file_dialog.h"

namespace qv::test {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  Receiver<FilePanelAnswer> show(const FilePanel& panel) override {
    shown.push_back(panel);
    auto [sender, receiver] = make_channel<FilePanelAnswer>();
    if (answers.empty()) {
      open_senders.push_back(std::move(sender));
    } else {
      (void)sender.send(std::move(answers.front()));
      answers.pop_front();
    }
    return std::move(receiver);
  }

  std::deque<FilePanelAnswer> answers;       // next answers, front first
  std::vector<FilePanel> shown;              // every panel shown, in order
  std::vector<Sender<FilePanelAnswer>> open_senders;  // panels still waiting
};

}  // namespace qv::test
