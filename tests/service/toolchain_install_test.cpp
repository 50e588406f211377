/*
 * Runs toolchain installations and single downloads against a loopback HTTP server that serves
 * tiny archives, then checks the files on disk, the status lines and the error texts. The
 * fixture's setup points the download sources at that server and the data folder at a fresh
 * temporary folder; a test then overwrites single routes or puts stub programs on PATH, and starts
 * the installation. Status lines pass through one channel whose receiving end the fixture holds,
 * and draining it empties it, so a test that runs several installations drains between them. The
 * environment variables and the download sources belong to the whole process, so these tests
 * cannot run on parallel threads.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/sha256.h"
#include "service/toolchain.h"
#include "service/toolchain_install.h"
#include "support/drain.h"
#include "support/loopback_http_server.h"
#include "support/test_archives.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::file_item;
using test::HttpRoute;

// Spelled as its three UTF-8 bytes, so the comparison does not depend on how the compiler reads
// the source.
constexpr const char* k_em_dash = "\xE2\x80\x94";
constexpr const char* k_host = "x86_64-unknown-linux-gnu";
constexpr const char* k_target = "thumbv7em-none-eabihf";
// Both the archive's name without its extension and the single top folder inside it; the installer
// has to strip that folder, so that its zig file ends up as zig/zig below the tools folder.
const std::string k_zig_stem = "zig-x86_64-linux-0.15.2";

// For rustc and the host this gives rustc-1.93.1-x86_64-unknown-linux-gnu.tar.gz. The version has
// to agree with the one the installer requests and writes into its stamp, or the routes set here
// are not the ones it asks for.
std::string rust_file(const std::string& component, const std::string& triple) {
  return component + "-1.93.1-" + triple + ".tar.gz";
}
// Seven is the length of ".tar.gz". A name shorter than that would make the unsigned subtraction
// wrap around and return the whole name, so pass only names from rust_file.
std::string stem(const std::string& file) { return file.substr(0, file.size() - 7); }

// A download site on loopback with a complete toolchain made of tiny archives, and a
// tools folder in a fresh data folder.
class ToolchainInstall : public ::testing::Test {
 protected:
  // Some tests also call this directly between their cases: it empties the folder and serves the
  // default archives again. The server's list of requests and the channel's pending lines carry
  // over, which is why those tests count requests relative to a starting value and drain the lines
  // themselves.
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Within one process the
    // path is the same for each test, so leftovers have to be removed first.
    root_ = fs::temp_directory_path() / ("qv-toolchain-install-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    set_toolchain_sources(server_.url("/dist"), server_.url("/zig/index.json"));
    // The first folder in each item is the component's own, which disappears on merging:
    // rustc/bin/rustc ends up as rust/bin/rustc. For rust-std that folder also carries the triple.
    serve_rust("rustc", k_host, {file_item("rustc/bin/rustc", "#!/bin/sh\n", 0755), file_item("rustc/lib/librustc.so", "so")});
    serve_rust("cargo", k_host, {file_item("cargo/bin/cargo", "#!/bin/sh\n", 0755)});
    serve_rust("rust-std", k_host,
               {file_item(std::string("rust-std-") + k_host + "/lib/rustlib/" + k_host + "/lib/libstd.rlib", "std")});
    serve_rust("rust-std", k_target,
               {file_item(std::string("rust-std-") + k_target + "/lib/rustlib/" + k_target + "/lib/libcore.rlib", "core")});
    // The zig program is packed with mode 0600, without an execute bit, so the 0755 expected by
    // FirstInstallation can only come from the installer.
    serve_zig(k_zig_stem + ".tar.xz",
              test::make_tar({file_item(k_zig_stem + "/zig", "#!/bin/sh\n", 0600),
                              file_item(k_zig_stem + "/lib/std/std.zig", "pub const x = 1;\n")},
                             test::TarFilter::Xz));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path tools() const { return root_ / "data/com.velmorrow.quorvane/tools"; }

  // Serves one Rust archive, its items below its stem folder, with its digest beside it.
  void serve_rust(const std::string& component, const std::string& triple, std::vector<ArchiveItem> items) {
    // The items arrive by value because their paths are rewritten: cargo/bin/cargo becomes
    // cargo-1.93.1-x86_64-unknown-linux-gnu/cargo/bin/cargo. Absolute paths and those beginning
    // with ".." stay as given, so that they reach the installer unchanged.
    const std::string file = rust_file(component, triple);
    for (ArchiveItem& item : items)
      if (!item.path.starts_with("/") && !item.path.starts_with("..")) item.path = stem(file) + "/" + item.path;
    const std::string bytes = test::make_tar(items, test::TarFilter::Gzip);
    server_.set("/dist/" + file, {200, bytes});
    // The digest file has the layout that sha256sum prints: the hex digest, two spaces, the file
    // name.
    server_.set("/dist/" + file + ".sha256", {200, sha256_hex(bytes) + "  " + file + "\n"});
  }
  // Sets the index and the archive together with a matching digest. Naming another platform leaves
  // the index without an entry for x86_64-linux, since the index is replaced as a whole.
  void serve_zig(const std::string& name, const std::string& bytes, const std::string& platform = "x86_64-linux") {
    serve_zig_index(name, sha256_hex(bytes), platform);
    server_.set("/zig/" + name, {200, bytes});
  }
  // Replaces only the index and leaves the archive's route alone, so a test can announce a digest
  // that the served bytes do not have. An empty tarball means this server's own address for the
  // name.
  void serve_zig_index(const std::string& name, const std::string& digest, const std::string& platform = "x86_64-linux",
                       std::string tarball = "") {
    if (tarball.empty()) tarball = server_.url("/zig/" + name);
    // The empty "master" entry comes first, so the version has to be looked up by its key. The
    // size of 1 is not the archive's real size, and installations succeed all the same.
    server_.set("/zig/index.json", {200, R"({"master": {}, "0.15.2": {"date": "2025-10-11", ")" + platform +
                                             R"(": {"tarball": ")" + tarball + R"(", "shasum": ")" + digest +
                                             R"(", "size": "1"}}})"});
  }

  Result<ToolchainMode> install(ToolchainMode mode = ToolchainMode::Portable) {
    return ensure_toolchain(k_target, mode, {}, sender_);
  }

  // The status lines sent so far, without the download's own lines.
  std::vector<std::string> status_lines() {
    // Draining takes the lines out of the channel, so a second call returns only what was sent
    // since. Some tests call this just to discard lines. The download's lines are left out because
    // their number and figures vary with the network.
    std::vector<std::string> lines;
    for (std::string& m : test::drain(receiver_))
      if (!m.starts_with("> Downloading") && !m.starts_with("# File size") && !m.starts_with("# Downloading...") &&
          !m.starts_with("# Download complete"))
        lines.push_back(std::move(m));
    return lines;
  }
  // The order is part of the expectation: Zig, then the host's Rust components, then the target's
  // standard library. The mode line is missing here so that a test can insert further lines before
  // with_mode puts it in front.
  std::vector<std::string> first_install_lines() const {
    const std::string t(k_target);
    return {"# Portable toolchain location: " + tools().string() + "\n",
            "# Installing Zig Linker...\n",
            "# Querying Zig download registry for x86_64-linux v0.15.2...\n",
            "# Extracting Zig...\n",
            "# Installing Rust Compiler...\n",
            "# Extracting rustc...\n",
            "# Extracting cargo...\n",
            "# Extracting rust-std...\n",
            "# Installing Standard Library for " + t + "...\n",
            "# Extracting Standard Library for " + t + "...\n"};
  }
  static std::vector<std::string> with_mode(std::vector<std::string> lines) {
    lines.insert(lines.begin(), "# Toolchain Mode: Portable (Download)\n");
    return lines;
  }
  bool stamped() const { return fs::exists(tools() / "version.txt"); }

  fs::path root_;
  test::LoopbackHttpServer server_;
  // Has to be declared before sender_: members are initialized in declaration order, and sender_'s
  // initializer assigns to this one. The other way round, the receiving end would be overwritten
  // by a default one.
  Receiver<std::string> receiver_;
  Sender<std::string> sender_ = [this] {
    auto [tx, rx] = make_channel<std::string>();
    receiver_ = std::move(rx);
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(tx);
  }();
};

TEST_F(ToolchainInstall, FirstInstallation) {
  // The drain after << runs only when the assertion fails; on success the lines are still in the
  // channel for the comparison that follows.
  ASSERT_TRUE(install()) << test::drain(receiver_).back();
  EXPECT_EQ(status_lines(), with_mode(first_install_lines()));
  // The stamp is compared exactly, without a line end.
  EXPECT_EQ(*platform::read_file(tools() / "version.txt"), "rust-1.93.1_zig-0.15.2");
  for (const char* p : {"rust/bin/rustc", "rust/bin/cargo", "rust/lib/librustc.so", "zig/lib/std/std.zig",
                        "rust/lib/rustlib/x86_64-unknown-linux-gnu/lib/libstd.rlib",
                        "rust/lib/rustlib/thumbv7em-none-eabihf/lib/libcore.rlib"})
    EXPECT_TRUE(fs::exists(tools() / p)) << p;
  struct stat st{};
  ASSERT_EQ(stat((tools() / "zig/zig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Archives and temporary folders are gone.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tools())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"rust", "version.txt", "zig"}));

  const auto env = portable_toolchain_env();
  ASSERT_TRUE(env);
  const std::string zig = (tools() / "zig/zig").string();
  // The colon at the end of the expected prefix shows that both folders are whole PATH entries and
  // that further entries follow them.
  EXPECT_TRUE(env->at("PATH").starts_with((tools() / "rust/bin").string() + ":" + (tools() / "zig").string() + ":"));
  EXPECT_EQ(env->at("RUSTC"), (tools() / "rust/bin/rustc").string());
  EXPECT_EQ(env->at("CARGO"), (tools() / "rust/bin/cargo").string());
  // The compiler variables hold a command with an argument, since the one zig program acts as C
  // compiler, C++ compiler or archiver depending on its first word.
  EXPECT_EQ(env->at("CC"), zig + " cc");
  EXPECT_EQ(env->at("CXX"), zig + " c++");
  EXPECT_EQ(env->at("AR"), zig + " ar");
  EXPECT_EQ(env->at("CMAKE_C_COMPILER"), zig + " cc");
  EXPECT_EQ(env->at("CMAKE_CXX_COMPILER"), zig + " c++");
  EXPECT_EQ(check_toolchain(ToolchainMode::Portable, {}).summary, "Portable Toolchain ready.");
}

// A check runs on a thread that may outlive its window: looking creates no folder.
TEST_F(ToolchainInstall, LookingForTheToolchainCreatesNothing) {
  EXPECT_FALSE(portable_toolchain_env());
  EXPECT_FALSE(check_toolchain(ToolchainMode::Portable, {}).ready);
  // SetUp creates only root_ and merely names the data folder in the environment, so if it existed
  // here, one of the two calls above would have made it.
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(ToolchainInstall, LaterRunsInstallOnlyWhatIsMissing) {
  ASSERT_TRUE(install());
  // Discards the first installation's lines, so the comparisons below see only the later runs.
  status_lines();
  const std::string location = "# Portable toolchain location: " + tools().string() + "\n";

  // Complete: only confirmed, the stamp rewritten exactly.
  std::ofstream(tools() / "version.txt") << "rust-1.93.1_zig-0.15.2\n";
  const std::size_t requests = server_.requested().size();
  ASSERT_TRUE(install());
  EXPECT_EQ(status_lines(), with_mode({location}));
  // An unchanged count means that not even the Zig index was fetched.
  EXPECT_EQ(server_.requested().size(), requests);
  EXPECT_EQ(*platform::read_file(tools() / "version.txt"), "rust-1.93.1_zig-0.15.2");

  // Rust there, Zig gone: only Zig.
  fs::remove_all(tools() / "zig");
  ASSERT_TRUE(install());
  EXPECT_EQ(status_lines(), with_mode({location, "# Installing Zig Linker...\n",
                                       "# Querying Zig download registry for x86_64-linux v0.15.2...\n",
                                       "# Extracting Zig...\n"}));

  // Stamped, but rustc gone (removed by hand): Rust again, said as such, not called
  // incomplete after an installation that installed nothing.
  fs::remove(tools() / "rust/bin/rustc");
  const auto repaired = install();
  ASSERT_TRUE(repaired) << repaired.error();
  const std::string t(k_target);
  EXPECT_EQ(status_lines(),
            with_mode({location,
                       "# Portable toolchain in " + tools().string() +
                           " is incomplete (lacking: rust/bin/rustc): installing it again...\n",
                       "# Installing Rust Compiler...\n", "# Extracting rustc...\n", "# Extracting cargo...\n",
                       "# Extracting rust-std...\n", "# Installing Standard Library for " + t + "...\n",
                       "# Extracting Standard Library for " + t + "...\n"}));
  EXPECT_TRUE(fs::exists(tools() / "rust/bin/rustc"));

  // An older stamp: everything again.
  std::ofstream(tools() / "version.txt", std::ios::trunc) << "rust-1.93.0_zig-0.15.2";
  // The file's return at the end proves that the Rust archives were unpacked again and not just
  // the stamp rewritten.
  fs::remove(tools() / "rust/lib/librustc.so");
  ASSERT_TRUE(install());
  auto expected = first_install_lines();
  // Position 1 is right after the location line; with_mode then puts the mode line in front, so
  // the mismatch line is third in the end.
  expected.insert(expected.begin() + 1, std::string("# Toolchain version mismatch ") + k_em_dash + " upgrading...\n");
  EXPECT_EQ(status_lines(), with_mode(expected));
  EXPECT_TRUE(fs::exists(tools() / "rust/lib/librustc.so"));
}

TEST_F(ToolchainInstall, ZigFromAZipWithZstandardEntries) {
  // The index now names the zip, so the .tar.xz that SetUp served is no longer the one chosen. The
  // 5000 equal bytes pack into far fewer, so the comparison would show a mix-up of packed and
  // unpacked size.
  serve_zig(k_zig_stem + ".zip", test::make_zstd_zip({{k_zig_stem + "/", "", ArchiveItem::Kind::Folder, 0755},
                                                      file_item(k_zig_stem + "/zig", "#!/bin/sh\necho zig\n", 0755),
                                                      file_item(k_zig_stem + "/lib/std.zig", std::string(5000, 'z'))}));
  ASSERT_TRUE(install()) << test::drain(receiver_).back();
  EXPECT_EQ(*platform::read_file(tools() / "zig/zig"), "#!/bin/sh\necho zig\n");
  EXPECT_EQ(*platform::read_file(tools() / "zig/lib/std.zig"), std::string(5000, 'z'));
}

TEST_F(ToolchainInstall, FailuresWriteNoStamp) {
  const std::string rustc = rust_file("rustc", k_host);
  const std::string cargo = rust_file("cargo", k_host);
  // Lies beside the data folder but still below root_, so anything written there is cleared by the
  // next SetUp or TearDown.
  const std::string outside = (root_ / "outside").string();
  // Each case changes the default site through arrange, after SetUp. The error is compared as a
  // beginning only, which allows messages that end in details. An empty must_not_exist means there
  // is no particular path to look for. The lambdas capture local names by reference, so they can
  // run only inside this test.
  const struct {
    const char* label;
    std::function<void()> arrange;
    std::string error;
    std::string must_not_exist;
  } cases[] = {
      {"wrong digest of a Rust archive",
       [&] { server_.set("/dist/" + rustc + ".sha256", {200, std::string(64, 'a') + "  x\n"}); },
       "Checksum mismatch for " + rustc, (tools() / rustc).string()},
      {"wrong digest of the Zig archive",
       [&] { serve_zig_index(k_zig_stem + ".tar.xz", std::string(64, 'b')); },
       "Checksum mismatch for " + k_zig_stem + ".tar.xz", (tools() / (k_zig_stem + ".tar.xz")).string()},
      {"entry climbing out",
       [&] { serve_rust("cargo", k_host, {file_item("../../evil", "x")}); },
       cargo + ": unsafe entry path ../../evil", (tools() / "evil").string()},
      {"absolute entry",
       [&] { serve_rust("cargo", k_host, {file_item(outside + "-abs", "x")}); },
       cargo + ": unsafe entry path " + outside + "-abs", outside + "-abs"},
      {"write through a symbolic link pointing outside",
       [&] {
         // The link's target has to exist: otherwise a write through the link would fail by itself
         // and the case would prove nothing.
         fs::create_directories(outside);
         serve_zig(k_zig_stem + ".tar.xz",
                     test::make_tar({test::symlink_item(k_zig_stem + "/out", outside), file_item(k_zig_stem + "/out/pwned", "x")},
                                    test::TarFilter::Xz));
       },
       k_zig_stem + ".tar.xz: ", outside + "/pwned"},
      {"component folder missing",
       [&] { serve_rust("rustc", k_host, {file_item("elsewhere/bin/rustc", "x")}); },
       "Toolchain incomplete after installation: missing rust/bin/rustc", ""},
      {"Zig archive on another site",
       [&] {
         // Names under .invalid are reserved and do not resolve, so the expected message can only
         // come from checking the address, not from a download.
         serve_zig_index("z.tar.xz", std::string(64, 'c'), "x86_64-linux", "https://example.invalid/z.tar.xz");
       },
       "Zig archive address is not on the download site: https://example.invalid/z.tar.xz", ""},
      {"archive name \"..\"",
       [&] { serve_zig_index("..", std::string(64, 'c')); }, "Invalid Zig archive name", ""},
      {"no entry for this platform",
       [&] { serve_zig(k_zig_stem + ".tar.xz", "x", "aarch64-macos"); },
       "Target x86_64-linux not available for Zig v0.15.2", ""},
      {"Rust archive missing",
       [&] { server_.remove("/dist/" + rust_file("cargo", k_host)); },
       "Download failed with status: 404", ""},
  };
  for (const auto& c : cases) {
    // Undoes the previous case: the folders are emptied and the default routes set again,
    // including one that a case removed.
    SetUp();
    c.arrange();
    const auto s = install();
    ASSERT_FALSE(s) << c.label;
    EXPECT_TRUE(s.error().starts_with(c.error)) << c.label << ": " << s.error();
    EXPECT_FALSE(stamped()) << c.label;
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.label;
    }
    EXPECT_FALSE(fs::exists(tools() / "temp_extract")) << c.label;
    // Converted to std::string because comparing two character pointers would compare addresses.
    // In this case the warning has to come before the failure: the installer tries another layout
    // first and only then finds rust/bin/rustc missing.
    if (std::string(c.label) == "component folder missing") {
      const auto lines = status_lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "# Warning: Unexpected layout for rustc, trying heuristic...\n"),
                lines.end());
    }
    // Empties the channel, so the next case does not see this one's lines.
    status_lines();
  }
}

// Nothing outside the tools folder is created or written through a symbolic link from
// an archive: not a bare link to an outside folder (tar or zip), not one climbing out,
// not two that lead out together, not a top-level "rust" link of the Zig archive, and
// not a link that leads out of its component once merged into rust/.
TEST_F(ToolchainInstall, LinksLeadingOutOfTheToolsFolderAreRefused) {
  using test::symlink_item;
  const fs::path outside = root_ / "outside";
  const std::string zig_xz = k_zig_stem + ".tar.xz";
  const std::string cargo = rust_file("cargo", k_host);
  const std::string rustc = rust_file("rustc", k_host);
  // Adds the zig program to the given links, so the archive is otherwise complete and only a link
  // can be the cause of the refusal.
  const auto zig_tar = [&](std::vector<ArchiveItem> items) {
    items.push_back(file_item(k_zig_stem + "/zig", "#!/bin/sh\n", 0755));
    serve_zig(zig_xz, test::make_tar(items, test::TarFilter::Xz));
  };
  // Two cases need tracing. In s/../../../outside, read as text, s and the first ".." cancel and
  // two levels remain; but s is a link to its own folder, so following it climbs three. And
  // ../../../outside/victim, seen from the folder rustc/bin below the stem folder, ends at the
  // archive's top and is still inside; from rust/bin in the tools folder, the same three steps
  // lead above the tools folder.
  const struct {
    const char* label;
    std::function<void()> arrange;
    std::string error;  // how it begins
  } cases[] = {
      {"bare link to an outside folder, tar",
       [&] { serve_rust("cargo", k_host, {symlink_item("cargo/bin", outside.string()), file_item("cargo/bin/cargo", "x")}); },
       cargo + ": symbolic link " + stem(cargo) + "/cargo/bin points outside the archive: " + outside.string()},
      {"bare link to an outside folder, zip",
       [&] {
         serve_zig(k_zig_stem + ".zip",
                   test::make_zstd_zip({symlink_item(k_zig_stem + "/lib", outside.string()),
                                        file_item(k_zig_stem + "/zig", "#!/bin/sh\n", 0755)}));
       },
       k_zig_stem + ".zip: symbolic link " + k_zig_stem + "/lib points outside the archive"},
      {"relative link climbing out", [&] { zig_tar({symlink_item(k_zig_stem + "/up", "../../../../outside")}); },
       zig_xz + ": symbolic link " + k_zig_stem + "/up points outside the archive: ../../../../outside"},
      {"two links leading out together",
       [&] { zig_tar({symlink_item(k_zig_stem + "/s", "."), symlink_item(k_zig_stem + "/t", "s/../../../outside")}); },
       zig_xz + ": symbolic link " + k_zig_stem + "/t points outside the archive"},
      {"top-level rust link of the Zig archive", [&] { zig_tar({symlink_item("rust", outside.string())}); },
       zig_xz + ": symbolic link rust points outside the archive"},
      {"a link inside its archive but outside its component",
       [&] { serve_rust("rustc", k_host, {file_item("rustc/bin/rustc", "x"), symlink_item("rustc/bin/victim", "../../../outside/victim")}); },
       "symbolic link bin/victim points outside rustc: ../../../outside/victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    fs::create_directories(outside);
    // A known file in the target folder reveals overwriting by its content, and additions or
    // removals by the listing below.
    std::ofstream(outside / "victim") << "safe";
    c.arrange();
    const auto s = install();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
    EXPECT_FALSE(stamped());
    std::vector<std::string> outside_now;
    for (const auto& e : fs::recursive_directory_iterator(outside)) outside_now.push_back(e.path().filename().string());
    EXPECT_EQ(outside_now, std::vector<std::string>{"victim"});
    EXPECT_EQ(*platform::read_file(outside / "victim"), "safe");
    // The iterator does not descend through links to folders, so it meets the links themselves. It
    // throws if the tools folder is missing, so that folder has to be there even after a refused
    // archive.
    for (const auto& e : fs::recursive_directory_iterator(tools()))
      if (e.is_symlink()) {
        // The weak form also resolves a link whose target does not exist. The tools folder is made
        // canonical too, since the temporary folder's own path may contain links. A result
        // beginning with ".." lies outside.
        const fs::path relative = fs::weakly_canonical(e.path()).lexically_relative(fs::canonical(tools()));
        EXPECT_TRUE(!relative.empty() && *relative.begin() != "..") << "left behind: " << e.path();
      }
    status_lines();
  }
}

// A later component's file or folder replaces a link that an earlier one left in
// rust/, never writes through it; links inside a component are kept.
TEST_F(ToolchainInstall, LaterFilesReplaceLinksInsteadOfFollowingThem) {
  // After rustc is merged, rust/bin/cargo is a link to rust/lib/real and rust/etc a link to
  // rust/lib. Following them, the cargo component would overwrite rustc's file with its program
  // and put cargo.toml into rust/lib; the checks below look for both.
  serve_rust("rustc", k_host,
             {file_item("rustc/bin/rustc", "#!/bin/sh\n", 0755), file_item("rustc/lib/real", "rustc's"),
              test::symlink_item("rustc/bin/cargo", "../lib/real"), test::symlink_item("rustc/etc", "lib")});
  serve_rust("cargo", k_host, {file_item("cargo/bin/cargo", "cargo's", 0755), file_item("cargo/etc/cargo.toml", "t")});
  ASSERT_TRUE(install()) << test::drain(receiver_).back();
  EXPECT_EQ(*platform::read_file(tools() / "rust/lib/real"), "rustc's");
  EXPECT_FALSE(fs::is_symlink(tools() / "rust/bin/cargo"));
  EXPECT_EQ(*platform::read_file(tools() / "rust/bin/cargo"), "cargo's");
  EXPECT_FALSE(fs::is_symlink(tools() / "rust/etc"));
  EXPECT_FALSE(fs::exists(tools() / "rust/lib/cargo.toml"));
}

TEST_F(ToolchainInstall, DownloadProgressAndFailures) {
  // With 250000 bytes there are exactly two progress lines. The first step, 102400 bytes, is 40.96
  // percent and 0.1 MB; the second, 204800 bytes, is 81.92 percent and 0.2 MB; a third would need
  // 307200. The patterns allow for pieces that end somewhat beyond a step. The shortened body
  // stops at 150000 bytes and so passes only the first step.
  const std::string body(250'000, 'q');
  const fs::path file = root_ / "download.bin";
  const struct {
    const char* label;
    HttpRoute route;
    // Patterns of the lines after "> Downloading": a progress line follows the piece
    // that crosses a 100 KiB step, and where pieces end depends on the network.
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {"length announced",
       {200, body},
       {"# File size: 0\\.2 MB\n", "# Downloading\\.\\.\\. 0\\.1/0\\.2 MB \\(4[1-9]%\\)\r",
        "# Downloading\\.\\.\\. 0\\.2/0\\.2 MB \\(8[2-9]%\\)\r", "# Download complete \\(0\\.2 MB\\)\\.          \n"},
       ""},
      {"no length",
       {200, body, false},
       {"# Downloading\\.\\.\\. 0\\.1 MB\r", "# Downloading\\.\\.\\. 0\\.2 MB\r",
        "# Download complete \\(0\\.2 MB\\)\\.          \n"},
       ""},
      {"empty body", {200, ""}, {"# Download complete \\(0\\.0 MB\\)\\.          \n"}, ""},
      {"not found", {404, "gone"}, {}, "Download failed with status: 404"},
      {"body cut short", {200, body, true, 150'000},
       {"# File size: 0\\.2 MB\n", "# Downloading\\.\\.\\. 0\\.1/0\\.2 MB \\(4[1-9]%\\)\r"},
       "Failed to read from stream"},
  };
  for (const auto& c : cases) {
    server_.set("/file", c.route);
    const Status s = download_file(server_.url("/file"), file, sender_);
    auto lines = test::drain(receiver_);
    ASSERT_FALSE(lines.empty()) << c.label;
    EXPECT_EQ(lines.front(), "> Downloading " + server_.url("/file") + "\n") << c.label;
    lines.erase(lines.begin());
    // Has to be a fatal assertion, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.label;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << c.label << ": " << lines[i];
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.label << ": " << s.error();
      EXPECT_EQ(*platform::read_file(file), c.route.body) << c.label;
    } else {
      ASSERT_FALSE(s) << c.label;
      EXPECT_TRUE(s.error().starts_with(c.error)) << c.label << ": " << s.error();
      // A failed download leaves no partial file behind, even when 150000 bytes had already
      // arrived.
      EXPECT_FALSE(fs::exists(file)) << c.label;
    }
    // Removing a file that does not exist is not an error, so this also suits the failed cases.
    fs::remove(file);
  }
  // Port 1 on loopback normally has no listener, so the connection itself fails and there is no
  // HTTP status to report.
  const Status refused = download_file("http://127.0.0.1:1/x", file, sender_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to download file")) << refused.error();
}

TEST_F(ToolchainInstall, InstallThreadReportsTheEnd) {
  auto [done_tx, done_rx] = make_channel<Unit>();
  // Zig is installed first, so a failing index ends the installation before a Rust archive is
  // requested.
  server_.set("/zig/index.json", {503, "busy"});
  // Called directly and not on a thread of its own, so the lines and the end signal are complete
  // when it returns. The signal has to arrive exactly once after a failure as well as after a
  // success.
  toolchain_install_thread(ToolchainMode::Portable, {}, sender_, done_tx);
  EXPECT_EQ(test::drain(receiver_).back(), "# Toolchain installation failed: Registry index returned status: 503\n");
  EXPECT_EQ(test::drain(done_rx).size(), 1u);

  SetUp();
  toolchain_install_thread(ToolchainMode::Portable, {}, sender_, done_tx);
  EXPECT_EQ(test::drain(receiver_).back(), "# Toolchain installation complete.\n");
  EXPECT_EQ(test::drain(done_rx).size(), 1u);
}

TEST_F(ToolchainInstall, SystemModesOnlyReport) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // The shebang is an absolute path and the scripts use only what the shell has built in, so they
  // work although PATH holds nothing but this folder.
  auto stub = [&](const std::string& name, const std::string& script) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::string old_path = getenv("PATH");
  // Replaces PATH instead of extending it, so that compilers installed on the machine are not
  // found.
  setenv("PATH", bin.c_str(), 1);

  // The folder is still empty, so there is no rustc at all; system mode succeeds even then and
  // only reports.
  ASSERT_TRUE(install(ToolchainMode::System));
  EXPECT_EQ(status_lines(), (std::vector<std::string>{"# Toolchain Mode: System\n",
                                                      "# Skipping portable toolchain download (using system Rust).\n"}));
  stub("rustc", "exit 0");
  ASSERT_TRUE(install(ToolchainMode::System));
  EXPECT_TRUE(status_lines().back().starts_with("# WARNING: No working C compiler (cc) was found for linking."));

  // A rustc older than the firmware needs: said in the check's words, the system's
  // toolchain kept as the user chose it.
  stub("rustc", "echo 'rustc 1.63.0 (4b91a6ea7 2022-08-08)'");
  stub("cargo", "echo 'cargo 1.90.0 (840b83a10 2025-07-30)'");
  stub("cc", "exit 0");
  // Prints the target whatever it is asked, so the target counts as installed and only rustc's age
  // is left to complain about.
  stub("rustup", "echo thumbv7em-none-eabihf");
  // Only the first version and its reason appear in the expected warning. The stubbed cargo
  // reports 1.90.0, which is above the 1.84.0 given second.
  const RustMinimum minimum{"1.81.0", "time 0.3.44, through stm32f4xx-hal 0.23.0", "1.84.0", "the cargo settings"};
  const auto settled = ensure_toolchain(k_target, ToolchainMode::System, minimum, sender_);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, ToolchainMode::System);
  EXPECT_EQ(status_lines(),
            (std::vector<std::string>{
                "# Toolchain Mode: System\n", "# Skipping portable toolchain download (using system Rust).\n",
                std::string("# WARNING: System toolchain too old: Rust Compiler (rustc 1.63.0; 1.81.0 or newer needed "
                            "by time 0.3.44, through stm32f4xx-hal 0.23.0). The build is likely to fail: update the "
                            "system Rust (rustup update), or choose the Auto or Portable toolchain mode in the "
                            "settings.\n")}));

  setenv("PATH", old_path.c_str(), 1);
  // System mode sent no request to the download site in the three runs above.
  EXPECT_TRUE(server_.requested().empty());
}

// A system Rust with rustc, cargo and cc but without the firmware target: rustup adds
// it where there is one; Auto without rustup installs the portable toolchain, which
// brings it; and an installation is reported complete only when the check finds the
// toolchain ready.
TEST_F(ToolchainInstall, SystemRustWithoutTheTarget) {
  const struct {
    const char* label;
    ToolchainMode mode;
    bool rustup, rustup_fails;
    std::string last_line;
    bool downloaded;
  } cases[] = {
      {"Auto: rustup adds it", ToolchainMode::Auto, true, false, "# Toolchain installation complete.\n", false},
      {"System: rustup adds it", ToolchainMode::System, true, false, "# Toolchain installation complete.\n", false},
      {"rustup fails", ToolchainMode::Auto, true, true,
       "# Toolchain installation failed: rustup target add thumbv7em-none-eabihf failed (Exited with code 1)\n", false},
      {"Auto without rustup: the portable toolchain", ToolchainMode::Auto, false, false,
       "# Toolchain installation complete.\n", true},
      {"System without rustup: nothing can be installed", ToolchainMode::System, false, false,
       std::string("# Toolchain installation failed: Toolchain incomplete ") + k_em_dash + " missing: cortex-m Target.\n",
       false},
  };
  const std::string old_path = getenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    auto stub = [&](const std::string& name, const std::string& script) {
      std::ofstream(bin / name) << "#!/bin/sh\n" << script << "\n";
      fs::permissions(bin / name, fs::perms::owner_all);
    };
    for (const char* tool : {"rustc", "cargo", "cc"}) stub(tool, "exit 0");
    // This file is the stub rustup's memory between calls: adding the target creates it, and the
    // list names the firmware target only once it exists. It lies below root_, so SetUp removes it
    // before the next case.
    const std::string added = (root_ / "added").string();
    // The stub matches its arguments joined into one string, so only these exact calls work and
    // others exit with 1. When it is to fail, the add call still prints its line but exits with 1
    // and creates no file.
    if (c.rustup)
      stub("rustup", "case \"$*\" in\n"
                     "  --version) exit 0;;\n"
                     "  'target list --installed') echo x86_64-unknown-linux-gnu; [ ! -e '" + added +
                     "' ] || echo thumbv7em-none-eabihf;;\n"
                     "  'target add thumbv7em-none-eabihf') echo \"info: downloading component 'rust-std'\"; " +
                     (c.rustup_fails ? "exit 1" : ": > '" + added + "'") + ";;\n"
                     "  *) exit 1;;\n"
                     "esac");
    setenv("PATH", bin.c_str(), 1);
    // The server's list grows across the cases, so only the increase tells whether this one
    // downloaded something.
    const std::size_t requests = server_.requested().size();
    auto [done, done_receiver] = make_channel<Unit>();
    toolchain_install_thread(c.mode, {}, sender_, done);
    // Restored before the assertions, since a fatal one returns at once and would leave the stub
    // folder as PATH for later tests.
    setenv("PATH", old_path.c_str(), 1);
    const std::vector<std::string> lines = test::drain(receiver_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line) << ::testing::PrintToString(lines);
    // The command is shown before its outcome is known, so the line is expected when rustup fails
    // too.
    if (c.rustup) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "> rustup target add thumbv7em-none-eabihf\n"), lines.end());
    }
    EXPECT_EQ(server_.requested().size() > requests, c.downloaded);
    // The stamp belongs to the portable toolchain, so it has to be missing when rustup added the
    // target or nothing could be installed.
    EXPECT_EQ(stamped(), c.downloaded);
  }
}

// Auto with a system rustc older than the project's firmware needs, the rest of the
// system toolchain there (the target too): the installation asked for from Program
// installs the portable toolchain, as the check that asked for it expects.
TEST_F(ToolchainInstall, AnOldSystemRustGivesWayToThePortableToolchain) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  auto stub = [&](const std::string& name, const std::string& script) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  stub("rustc", "echo 'rustc 1.63.0 (4b91a6ea7 2022-08-08)'");
  stub("cargo", "echo 'cargo 1.90.0 (840b83a10 2025-07-30)'");
  stub("cc", "exit 0");
  // With the target reported as present, rustc's 1.63.0 against the required 1.81.0 is the one
  // reason to turn away from the system toolchain.
  stub("rustup", "echo thumbv7em-none-eabihf");
  const std::string old_path = getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  const RustMinimum minimum{"1.81.0", "time 0.3.44, through stm32f4xx-hal 0.23.0"};
  auto [done, done_receiver] = make_channel<Unit>();
  toolchain_install_thread(ToolchainMode::Auto, minimum, sender_, done);
  // Has to run before PATH is restored and with the same minimum, or it would judge the machine's
  // own Rust instead of the stubs.
  const ToolchainStatus status = check_toolchain(ToolchainMode::Auto, minimum);
  setenv("PATH", old_path.c_str(), 1);
  const std::vector<std::string> lines = test::drain(receiver_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "# Toolchain installation complete.\n") << ::testing::PrintToString(lines);
  EXPECT_TRUE(stamped());
  EXPECT_TRUE(status.ready) << status.summary;
  // Being ready is not enough: the check also has to say that it settled on the portable toolchain
  // and not on the old system one.
  EXPECT_FALSE(status.system);
}

}  // namespace
}  // namespace qv
