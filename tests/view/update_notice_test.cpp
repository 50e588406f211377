// The update strip: the result of the update check taken once, the strip's buttons,
// and the strip for a loopback manifest under Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "view/headless_frames.h"
#include "view/screen.h"
#include "support/loopback_http_server.h"
#include "support/path_first.h"
#include "support/wait_until.h"
#include "view/fonts.h"
#include "view/update_notice.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The middle of the strip's "Download" and "Dismiss" buttons, read off the strip
// window drawn last.
struct StripButtons {
  // Both are in ImGui screen coordinates, ready to be handed to a click.
  ImVec2 download, dismiss;
};
// Works the places out from the strip's layout instead of asking the buttons, so a frame that
// showed the strip must come first, and `notice` must have the version shown there. With no active
// strip the expectation fails; with no such window at all both points are (0, 0).
StripButtons strip_buttons(const Manifest& notice) {
  const ImGuiWindow* strip = ImGui::FindWindowByName("##update_strip");
  EXPECT_TRUE(strip && strip->Active);
  if (!strip) return {};
  const float y = strip->Pos.y + k_update_strip_margin.y + k_update_row_height / 2;
  // The two leading spaces count towards the measured width, which decides where the Download
  // button begins.
  const std::string message = "  Version " + notice.version + " is available";
  const float message_width = gui_font(16, FontStyle::Strong)->CalcTextSizeA(16, FLT_MAX, 0, message.c_str()).x;
  const float left = strip->Pos.x + k_update_strip_margin.x;
  const float right = strip->Pos.x + strip->Size.x - k_update_strip_margin.x;
  // Download follows the text, Dismiss is anchored to the right edge. With left = 10, right = 790
  // and a message 200 wide, the points are x = 10 + 16 + 200 + 12 + 20 = 258 and x = 770.
  return {ImVec2(left + 16 + message_width + 12 + 20, y), ImVec2(right - 20, y)};
}

std::vector<std::string> unstamped_lines(const App& app) {
  std::vector<std::string> out;
  for (const std::string& line : test::terminal_texts(app)) out.push_back(test::unstamped(line));
  return out;
}

TEST(UpdateNotice, TheCheckResultIsTakenOnceThenTheReceiverIsDropped) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  auto [sender, receiver] = make_channel<Manifest>();
  app.update_receiver = std::move(receiver);
  gui.frame();
  EXPECT_TRUE(app.update_receiver) << "nothing yet: kept";
  EXPECT_FALSE(app.available_update);

  sender.send({"0.3.0", "https://example.com/download"});
  // Both manifests are queued before the next frame, so finding 0.3.0 afterwards shows that the
  // first one wins and the second is never taken.
  sender.send({"0.4.0", "https://example.com/later"});
  gui.frame();
  EXPECT_EQ(app.available_update, (Manifest{"0.3.0", "https://example.com/download"}));
  EXPECT_FALSE(app.update_receiver);

  // A check that ends without a newer version leaves the receiver for the next frame.
  auto [quiet_sender, quiet_receiver] = make_channel<Manifest>();
  app.update_receiver = std::move(quiet_receiver);
  // Dropping the sender with nothing sent stands for a check that found no newer version.
  quiet_sender.reset();
  // The 0.3.0 notice from the first half would otherwise still bring up the strip.
  app.available_update.reset();
  gui.frame();
  EXPECT_TRUE(app.update_receiver);
  EXPECT_FALSE(app.available_update);
  EXPECT_FALSE(test::window_shown("##update_strip"));
}

TEST(UpdateNotice, DownloadOpensOnlyAWebAddressAndDismissRemovesTheStrip) {
  // A stand-in for the desktop's opener that records its arguments.
  const std::filesystem::path bin = std::filesystem::temp_directory_path() / ("qv-opener-" + std::to_string(getpid()));
  std::filesystem::create_directories(bin);
  const std::filesystem::path record = bin / "opened.txt";
  // The script appends each argument on a line of its own. The temporary stream closes at the end
  // of this statement, so the script is complete before anything runs it.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const test::PathFirst opener_first(bin);

  test::HeadlessFrames gui;
  App& app = gui.app();
  const Manifest local{"0.3.0", "file:///etc/passwd"};
  app.available_update = local;
  gui.frame();
  EXPECT_TRUE(test::window_shown("##update_strip"));
  gui.click(strip_buttons(local).download);
  gui.frame();  // the log line drawn in the click's frame reaches the terminal in the next
  EXPECT_EQ(unstamped_lines(app), std::vector<std::string>{"Update link ignored: not a web address."});
  EXPECT_EQ(app.available_update, local) << "the strip stays";

  // The upper-case scheme still counts as a web address, and the opener is handed it in lower
  // case.
  const Manifest web{"0.3.0", "HTTPS://example.com/download"};
  app.available_update = web;
  // No frame has been drawn since the notice was swapped, but both carry version 0.3.0, so the
  // button is where the last frame put it.
  gui.click(strip_buttons(web).download);
  std::string opened;
  // The opener is a separate process that writes in its own time, so its record is polled; until
  // the file exists, `opened` stays empty.
  test::step_until([] { std::this_thread::sleep_for(10ms); },
                   [&] {
                     std::ifstream in(record);
                     std::getline(in, opened);
                     return !opened.empty();
                   });
  EXPECT_EQ(opened, "https://example.com/download");
  EXPECT_EQ(app.available_update, web);

  gui.click(strip_buttons(web).dismiss);
  EXPECT_FALSE(app.available_update);
  gui.frame();
  EXPECT_FALSE(test::window_shown("##update_strip"));

  std::filesystem::remove_all(bin);
}

// Under Xvfb: the application's own update check against a loopback manifest.
TEST(UpdateNoticeWindow, StripForALoopbackManifestThenDismissed) {
  test::LoopbackHttpServer server;
  server.set("/latest.json", {200, R"({"version": "0.3.0", "url": "https://example.com/download"})"});
  // Set before the screen is built, because its update check starts from this address.
  set_update_manifest_url(server.url("/latest.json"));
  test::Screen screen;
  // The screen has its address by now; later checks in this process no longer go to this test's
  // server.
  set_update_manifest_url("http://127.0.0.1:1/latest.json");
  ASSERT_TRUE(screen.app);
  App& app = *screen.app;
  // The check answers while frames go on, and a frame has to run to take its result, so each step
  // draws one.
  test::step_until(
      [&] {
        screen.frames(1);
        std::this_thread::sleep_for(10ms);
      },
      [&] { return app.available_update.has_value(); });
  ASSERT_TRUE(app.available_update);
  test::save_screenshot(screen.frames(2), "update_strip.png");

  const ImVec2 dismiss = strip_buttons(*app.available_update).dismiss;
  // Hover, press and release each get their own frame; the notice is gone once the release has
  // been handled.
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, true, ImGuiMouseButton_Left);
  screen.frame_with_pointer(dismiss, false, ImGuiMouseButton_Left);
  EXPECT_FALSE(app.available_update);
  test::save_screenshot(screen.frames(2), "update_strip_dismissed.png");
}

}  // namespace
}  // namespace qv
