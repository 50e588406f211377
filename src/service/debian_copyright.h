// The licence notices of the components and fonts of this build, read at build time
// from the Debian copyright files of the installed packages
// (/usr/share/doc/{package}/copyright), Debian's common licence texts and the dpkg
// database, as a manifest lists them (resources/licence_notices.json). The build tool
// src/build_tools/licence_notices.cpp turns them into the table that the About window
// shows (view/licence_notices.h).
//
// Manifest: {"shared_texts": {key: {"package", "license"} | {"common"}},
//            "groups": [{"heading", "note"?, "entries": [entry]}]}
// with entry {"name", "package"?, "version"?, "license"?, "texts"?: [key]}:
// - with a package, the version is the package's upstream version, and licence and
//   text come from the copyright file: in the machine-readable format, the "Files: *"
//   paragraph's copyright and licence with the texts of each licence it names; else
//   the whole file, "license" naming it. Common licence texts it refers to follow.
// - "version" and "license" replace what the package says; the shared "texts" are
//   appended, each under its key (they carry the licences of components that no
//   installed package describes).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

struct NoticeSources {
  std::filesystem::path doc_root = "/usr/share/doc";
  std::filesystem::path common_licences = "/usr/share/common-licenses";
  std::filesystem::path dpkg_status = "/var/lib/dpkg/status";
};

struct NoticeEntryText {
  std::string name, version, licence, text;
  friend bool operator==(const NoticeEntryText&, const NoticeEntryText&) = default;
};

struct NoticeGroupText {
  std::string heading, note;
  std::vector<NoticeEntryText> entries;
};

// ---- Reading ----
// The groups of `manifest_json` with their entries filled in. Fails, naming the file
// and the package, when a copyright file is missing, a package is not installed, or a
// licence has no text.
Result<std::vector<NoticeGroupText>> read_licence_notices(std::string_view manifest_json, const NoticeSources& sources);

// ---- Writing ----
// The C++ source defining licence_notices() (view/licence_notices.h) with `groups`;
// equal texts are written once.
std::string licence_notices_source(const std::vector<NoticeGroupText>& groups);

// ---- Pieces ----
// The upstream part of a Debian version: no epoch, no Debian revision, no repack
// suffix ("1:1.2.13.dfsg-1" → "1.2.13", "2.54.7+dfsg-1~deb12u2" → "2.54.7").
std::string upstream_version(std::string_view debian_version);
// A licence text for a wrapping label: lines broken only to fit a width are joined,
// leading blanks and form feeds go, and paragraphs are one blank line apart.
std::string reflow_licence_text(std::string_view text);

}  // namespace qv
