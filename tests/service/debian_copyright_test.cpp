// Licence notices read from Debian copyright files: versions, reflowed texts, the
// machine-readable format and its fallbacks, over a small fake /usr/share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service/debian_copyright.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// An epoch, a Debian revision and a repacking suffix are taken off. "1:1.2.13.dfsg-1" loses "1:",
// "-1" and ".dfsg" and leaves 1.2.13. A "~git" part belongs to the upstream version and stays, and
// a version with none of these, such as 2.37, comes back unchanged.
TEST(DebianCopyright, UpstreamVersions) {
  const struct {
    const char* debian;
    const char* upstream;
  } cases[] = {
      {"3.3.8-1", "3.3.8"},
      {"1:1.2.13.dfsg-1", "1.2.13"},
      {"1.86+ds-1+b1", "1.86"},
      {"2.54.7+dfsg-1~deb12u2", "2.54.7"},
      {"3.0.19-1~deb12u2", "3.0.19"},
      {"20201225-1", "20201225"},
      {"0.0~git20220908.8b5f1f3+ds-1", "0.0~git20220908.8b5f1f3"},
      {"2.37", "2.37"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_version(c.debian), c.upstream) << c.debian;
}

TEST(DebianCopyright, ReflowJoinsOnlyLinesBrokenToFitAWidth) {
  // The 69-character line of the prose case is joined to the next one, while "Jean-loup Gailly"
  // with its 16 characters keeps its break. A list marker such as "1." or "(b)" keeps its own line
  // even after a long one. With indents, the line at column 10 joins the item at column 6, but the
  // one at column 2 starts afresh. In the last case the leading form feed and tab go, four
  // newlines shrink to one blank line, and the newlines at the end are dropped.
  const struct {
    const char* label;
    const char* text;
    const char* reflowed;
  } cases[] = {
      {"prose", "Permission is hereby granted, free of charge, to any person obtaining\na copy of this software.",
       "Permission is hereby granted, free of charge, to any person obtaining a copy of this software."},
      {"short lines stay", "Jean-loup Gailly\nMark Adler", "Jean-loup Gailly\nMark Adler"},
      {"list items stay", "The following conditions apply to this software in every case:\n1. keep it\n(b) and this",
       "The following conditions apply to this software in every case:\n1. keep it\n(b) and this"},
      {"a deeper continuation joins, a shallower one does not",
       "      (a) You must give any other recipients of the Work or\n          Derivative Works a copy; and\n"
       "  back out",
       "(a) You must give any other recipients of the Work or Derivative Works a copy; and\nback out"},
      {"a paragraph's first line indented deeper",
       "  The licenses for most software are designed to take away your\nfreedom to share and change it.",
       "The licenses for most software are designed to take away your freedom to share and change it."},
      {"blank lines, tabs and form feeds", "\fone\n\n\n\n\ttwo\n\n", "one\n\ntwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(reflow_licence_text(c.text), c.reflowed) << c.label;
}

// A fake /usr/share/doc, common-licenses and dpkg status under a temporary folder.
class NoticeFiles : public ::testing::Test {
 protected:
  // The folder is named by process id alone, so the tests of one process reuse the same path. That
  // works because each fixture is destroyed, and its folder with it, before the next is built.
  NoticeFiles() : root_(fs::temp_directory_path() / ("qv-notices-" + std::to_string(::getpid()))) {
    sources_ = {root_ / "doc", root_ / "common-licenses", root_ / "status"};
    fs::create_directories(sources_.common_licences);
    // A blank line ends each package's stanza. libgone has a version but only its configuration
    // files remain, so it must count as not installed. The version 1:2.4+dfsg-3 is later expected
    // as 2.4.
    write(sources_.dpkg_status,
          "Package: libdep5\nStatus: install ok installed\nVersion: 1:2.4+dfsg-3\n\n"
          "Package: libplain\nStatus: install ok installed\nVersion: 0.9-1\n\n"
          "Package: libgone\nStatus: deinstall ok config-files\nVersion: 1.0-1\n");
    write(sources_.doc_root / "libdep5" / "copyright",
          "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nLicense: ignored\n\n"
          "Files: *\nCopyright: 2001 Ada\n           2002 Grace\nLicense: Expat or Apache-2.0\n\n"
          "Files: debian/*\nCopyright: 2020 Someone\nLicense: GPL-2+\n\n"
          "License: Expat\n Permission is granted.\n .\n THE SOFTWARE IS PROVIDED AS IS.\n\n"
          "License: Apache-2.0\n On Debian systems, the full text is in `/usr/share/common-licenses/Apache-2.0'.\n");
    // There is no Format line here, so the whole text is the notice and the licence name has to
    // come from the manifest.
    write(sources_.doc_root / "libplain" / "copyright", "Plain text, see /usr/share/common-licenses/LGPL-2.1\n");
    // A notice that mentions one of these files by its path gets the file's text appended.
    write(sources_.common_licences / "Apache-2.0", "Apache License\nVersion 2.0\n");
    write(sources_.common_licences / "LGPL-2.1", "LESSER GENERAL PUBLIC LICENSE\n");
  }
  ~NoticeFiles() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text) {
    // An output stream does not create folders, so the parents must exist first.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // The notices of a manifest with one group holding `entries`.
  Result<std::vector<NoticeGroupText>> read(const std::string& entries) {
    return read_licence_notices(
        R"({"shared_texts": {"Apache-2.0": {"common": "Apache-2.0"}, "Expat": {"package": "libdep5", "license": "Expat"}},
            "groups": [{"heading": "G", "note": "n", "entries": [)" + entries + "]}]}",
        sources_);
  }

  fs::path root_;
  NoticeSources sources_;
};

TEST_F(NoticeFiles, EntriesFromPackagesAndSharedTexts) {
  // Three routes to a notice: the package's file supplies everything, the manifest adds the
  // licence name to a plain file, or there is no package and the listed shared texts are used.
  auto groups = read(R"({"name": "Dep", "package": "libdep5"},
                        {"name": "Plain", "package": "libplain", "license": "LGPL-2.1"},
                        {"name": "crate", "license": "MIT OR Apache-2.0", "texts": ["Expat", "Apache-2.0"]})");
  ASSERT_TRUE(groups.ok()) << groups.error();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].heading, "G");
  EXPECT_EQ((*groups)[0].note, "n");
  // The crate has no package, so its version is empty, and each of its texts stands under its own
  // name. "Apache License" and "Version 2.0" stay on two lines because the first is too short to
  // have been broken at a width.
  const std::vector<NoticeEntryText> expected = {
      {"Dep", "2.4", "Expat or Apache-2.0",
       "Copyright:\n2001 Ada\n2002 Grace\n\nPermission is granted.\n\nTHE SOFTWARE IS PROVIDED AS IS.\n\n"
       "On Debian systems, the full text is in `/usr/share/common-licenses/Apache-2.0'.\n\nApache License\n"
       "Version 2.0"},
      {"Plain", "0.9", "LGPL-2.1", "Plain text, see /usr/share/common-licenses/LGPL-2.1\n\nLESSER GENERAL PUBLIC LICENSE"},
      {"crate", "", "MIT OR Apache-2.0",
       "Expat\n\nPermission is granted.\n\nTHE SOFTWARE IS PROVIDED AS IS.\n\nApache-2.0\n\nApache License\nVersion 2.0"},
  };
  EXPECT_EQ((*groups)[0].entries, expected);
}

TEST_F(NoticeFiles, FailuresNameWhatIsMissing) {
  // Messages are compared in full, since they must tell the person building which package, entry
  // or field to mend.
  const struct {
    const char* label;
    std::string entries;
    std::string message;
  } cases[] = {
      {"package not installed", R"({"name": "Gone", "package": "libgone"})",
       "the package libgone of Gone is not installed (scripts/setup)"},
      {"plain file without a licence name", R"({"name": "Plain", "package": "libplain"})",
       "no licence name for Plain"},
      {"unknown shared text", R"({"name": "x", "license": "MIT", "texts": ["MIT"]})",
       "the manifest has no shared text \"MIT\""},
      {"bad manifest", R"({"package": "libdep5"})", "licence manifest: missing field `name`"},
  };
  for (const auto& c : cases) {
    auto groups = read(c.entries);
    ASSERT_FALSE(groups.ok()) << c.label;
    EXPECT_EQ(groups.error(), c.message) << c.label;
  }

  fs::remove(sources_.doc_root / "libdep5" / "copyright");
  auto groups = read(R"({"name": "Dep", "package": "libdep5"})");
  ASSERT_FALSE(groups.ok());
  EXPECT_EQ(groups.error(), (sources_.doc_root / "libdep5" / "copyright").string() +
                                " is missing: install the package libdep5 (scripts/setup)");
}

TEST_F(NoticeFiles, GeneratedSourceWritesEqualTextsOnce) {
  // Both entries use the same text, so the source must hold one constant, k_text_0, that both
  // refer to. The quotes in the first name check that strings are escaped for a C++ literal.
  auto groups = read(R"({"name": "a \"quoted\" name", "license": "Apache-2.0", "texts": ["Apache-2.0"]},
                        {"name": "b", "version": "1", "license": "Apache-2.0", "texts": ["Apache-2.0"]})");
  ASSERT_TRUE(groups.ok()) << groups.error();
  // Added by hand because read() builds exactly one group; an empty one must still give valid
  // braces.
  groups->push_back({"Empty", "", {}});
  const std::string source = licence_notices_source(*groups);
  EXPECT_NE(source.find("k_text_0"), std::string::npos);
  EXPECT_EQ(source.find("k_text_1"), std::string::npos);
  EXPECT_NE(source.find(R"({"a \"quoted\" name", "", "Apache-2.0", k_text_0})"), std::string::npos);
  EXPECT_NE(source.find(R"({"Empty", "", {}})"), std::string::npos);
}

}  // namespace
}  // namespace qv
