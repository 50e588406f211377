// The open-source components and fonts of this build with their licences, as the
// About window lists them. The table is generated at build time from the Debian
// copyright files of the installed packages (service/debian_copyright.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qv {

struct LicenceNotice {
  std::string_view name;
  std::string_view version;  // may be empty
  std::string_view licence;  // its name, e.g. "Expat" or "MIT OR Apache-2.0"
  std::string_view text;     // the full text, paragraphs one blank line apart
};

struct NoticeGroup {
  std::string_view heading;
  std::string_view note;  // may be empty
  std::span<const LicenceNotice> entries;
};

// The groups in the order the About window shows them.
std::span<const NoticeGroup> licence_notices();

// "{name} v{version}", or the name alone when there is no version.
std::string notice_title(const LicenceNotice& notice);

}  // namespace qv
