// An application with scripted file panels and a scratch folder, for tests that
// perform file actions through the dispatch as the frame does.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "control/action_handler/dispatch.h"
#include "support/scripted_file_dialogs.h"
#include "control/app_state.h"

namespace qv::test {

// What one action printed on the standard output and error streams.
struct Printed {
  std::string out, err;
};

class FileActionRig : public ::testing::Test {
 protected:
  FileActionRig() : app_(std::make_unique<AppState>()) {
    auto dialogs = std::make_unique<ScriptedFileDialogs>();
    dialogs_ = dialogs.get();
    app_->file_dialogs = std::move(dialogs);
    folder_ = std::filesystem::temp_directory_path() / ("qv-file-actions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  ~FileActionRig() override {
    app_.reset();
    std::filesystem::remove_all(folder_);
  }

  AppState& app() { return *app_; }
  ScriptedFileDialogs& dialogs() { return *dialogs_; }
  std::string file(const char* name) { return (folder_ / name).string(); }

  // Performs `action` (a FileAction or one of its kinds) as the frame does, its panel
  // (if any) answering `answer` at once.
  template <class A>
  Printed perform(A action, FilePanelAnswer answer = std::nullopt) {
    dialogs().answers.push_back(std::move(answer));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    app().push_action({FileAction{action}});
    perform_frame_actions(app());  // performs it, or shows its panel
    perform_frame_actions(app());  // the panel's answer is taken
    Printed printed{::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    dialogs().answers.clear();
    return printed;
  }

 private:
  std::unique_ptr<AppState> app_;
  ScriptedFileDialogs* dialogs_ = nullptr;
  std::filesystem::path folder_;
};

}  // namespace qv::test
