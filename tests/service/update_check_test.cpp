/*
 * Pins down the update check from version text to browser address. Version strings are parsed and
 * ranked, that ranking decides whether a downloaded manifest counts as news, and the news travels
 * through a channel to a receiver. The thread tests serve the manifest from a local HTTP server,
 * so its answer has to be set before the check starts. A check that finds nothing is visible to
 * the receiver as a disconnected channel without a message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "service/update_check.h"
#include "support/loopback_http_server.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The last row is 2^64, one more than a 64-bit unsigned number holds, so an overflowing part is
// refused rather than wrapped. Leading zeros are refused in the core numbers and in numeric
// pre-release parts (1.0.0-01) but accepted in build parts (build.007).
TEST(SemVer, Parsing) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.2.2", true},          {"10.20.30", true},       {"1.0.0-alpha.1", true}, {"1.0.0-alpha-1", true},
      {"1.0.0+build.007", true}, {"1.0.0-rc.1+b.2", true}, {"v0.3.0", false},       {"0.3", false},
      {"0.3.0.1", false},       {"01.0.0", false},        {"1.0.0-01", false},     {"1.0.0-", false},
      {"1.0.0+", false},        {"1.0.0-a..b", false},    {"1.0.0-a_b", false},    {" 1.0.0", false},
      {"", false},              {"18446744073709551616.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  const auto v = parse_semver("1.2.3-rc.1+b.2");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  // The text after the hyphen is split at its dots and kept as strings: rc.1 gives "rc" and "1",
  // without the plus sign or the build part.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "2"}));
}

// Numeric parts compare by value, so beta.2 ranks below beta.11 and 0.3.0 below 0.10.0. Build
// parts take part in the order too: +1 ranks below +01, which ranks below +2, and numbers rank
// below letters.
TEST(SemVer, PrecedenceOrder) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.2.1",          "0.2.2-alpha",   "0.2.2-alpha.1", "0.2.2-alpha.beta",
                             "0.2.2-beta",     "0.2.2-beta.2",  "0.2.2-beta.11", "0.2.2-rc.1",
                             "0.2.2",          "0.2.2+1",       "0.2.2+01",      "0.2.2+2",
                             "0.2.2+a",        "0.2.2+a.b",     "0.2.3-beta.1",  "0.2.3",
                             "0.3.0",          "0.10.0",        "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*b, *a) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(*parse_semver("1.0.0+x"), *parse_semver("1.0.0+x"));
}

// The expected answers hold for a program whose own version is 0.2.2, because newer_release gets
// no version to compare with. A change of that version means new rows here. 0.2.3-beta.1 is news
// since it ranks above 0.2.2, while 0.2.2-rc.1 ranks below it.
TEST(UpdateCheck, WhichManifestsAnnounceANewerVersion) {
  const struct {
    const char* label;
    const char* body;
    bool newer;
  } cases[] = {
      {"same version", R"({"version": "0.2.2", "url": "https://x/d"})", false},
      {"older", R"({"version": "0.2.1", "url": "https://x/d"})", false},
      {"next patch", R"({"version": "0.2.3", "url": "https://x/d"})", true},
      {"next minor", R"({"version": "0.3.0", "url": "https://x/d"})", true},
      {"next major", R"({"version": "1.0.0", "url": "https://x/d"})", true},
      {"pre-release of the next patch", R"({"version": "0.2.3-beta.1", "url": "https://x/d"})", true},
      {"pre-release of this version", R"({"version": "0.2.2-rc.1", "url": "https://x/d"})", false},
      {"leading v", R"({"version": "v0.3.0", "url": "https://x/d"})", false},
      {"extra key ignored", R"({"url": "https://x/d", "version": "0.3.0", "notes": [1, 2]})", true},
      {"no url", R"({"version": "0.3.0"})", false},
      {"version not a text", R"({"version": 3, "url": "https://x/d"})", false},
      {"repeated key", R"({"version": "0.3.0", "version": "0.3.0", "url": "https://x/d"})", false},
      {"array of two texts", R"(["0.3.0", "https://x/d"])", true},
      {"array of three", R"(["0.3.0", "https://x/d", "x"])", false},
      {"white space around", " \n{\"version\": \"0.3.0\", \"url\": \"u\"}\n ", true},
      {"text after the value", R"({"version": "0.3.0", "url": "u"} x)", false},
      {"an HTML page", "<html>Not Found</html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer_release(c.body).has_value(), c.newer) << c.label;

  const auto m = newer_release(R"({"version": "0.3.0", "url": "https://example.invalid/download"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Manifest{"0.3.0", "https://example.invalid/download"}));
}

// The HTTP status is not looked at: a 404 whose body is a valid manifest is still announced. The
// address is set before the thread starts, since start_update_check takes no address itself.
TEST(UpdateCheck, ThreadAnnouncesANewerVersionEvenFromA404Page) {
  test::LoopbackHttpServer server;
  server.set("/latest.json", {404, R"({"version": "0.3.0", "url": "https://x/download"})"});
  set_update_manifest_url(server.url("/latest.json"));
  Receiver<Manifest> receiver = start_update_check();
  auto got = receiver.recv_timeout(test::k_answer_limit);
  ASSERT_TRUE(std::holds_alternative<Manifest>(got));
  EXPECT_EQ(std::get<Manifest>(got), (Manifest{"0.3.0", "https://x/download"}));
  EXPECT_EQ(server.requested(), std::vector<std::string>{"GET /latest.json HTTP/1.1"});
  // One message, then the thread is gone.
  auto after = receiver.recv_timeout(test::k_answer_limit);
  ASSERT_TRUE(std::holds_alternative<RecvError>(after));
  EXPECT_EQ(std::get<RecvError>(after), RecvError::Disconnected);
}

TEST(UpdateCheck, ThreadEndsSilentlyWhenNothingNewerOrNoAnswer) {
  {
    test::LoopbackHttpServer server;
    server.set("/latest.json", {200, R"({"version": "0.2.2", "url": "https://x/download"})"});
    // check_for_update runs on the calling thread here and takes the sender with it. Once it
    // returns the sender is gone, so try_recv can ask at once without waiting for a thread.
    auto [tx, rx] = make_channel<Manifest>();
    check_for_update(std::move(tx), server.url("/latest.json"));
    EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Disconnected);
  }
  {
    // Nobody listens on the port: the request fails and nothing is sent.
    auto [tx, rx] = make_channel<Manifest>();
    check_for_update(std::move(tx), "http://127.0.0.1:1/latest.json");
    EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Disconnected);
  }
  {
    // Only http and https are fetched.
    auto [tx, rx] = make_channel<Manifest>();
    check_for_update(std::move(tx), "file:///etc/passwd");
    EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Disconnected);
  }
}

// The download page comes from a downloaded text: only a web address may reach the
// desktop's opener, which would also open a local path.
TEST(UpdateCheck, BrowserAddressOfTheDownloadPage) {
  const struct {
    const char* url;
    const char* address;
  } web[] = {
      {"https://quorvane.velmorrow.com/download", "https://quorvane.velmorrow.com/download"},
      {"http://example.com", "http://example.com"},
      {"HTTPS://Example.com/Page?q=1", "https://Example.com/Page?q=1"},
      {"Http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
  };
  for (const auto& c : web) EXPECT_EQ(browser_address(c.url), std::optional<std::string>(c.address)) << c.url;

  const char* not_web[] = {
      "file:///etc/passwd", "/usr/bin/xterm", "~/Downloads/setup.sh", "setup.sh",
      "xterm -e sh",        "javascript:alert(1)", "ftp://example.com/x", "https:/example.com",
      "https://",           "https:///etc/passwd", " https://example.com", "",
      "httpss://example.com",
  };
  for (const char* url : not_web) EXPECT_EQ(browser_address(url), std::nullopt) << url;
}

}  // namespace
}  // namespace qv
