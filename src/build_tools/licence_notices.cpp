// Build step: writes the licence notices table of the About window.
//   qv_licence_notices <manifest.json> <output.cpp>
// Fails (and so fails the build) with the reason when a copyright file or a package
// is missing.
#include <cstdio>
#include <string>

#include "base/platform.h"
#include "service/debian_copyright.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <manifest.json> <output.cpp>\n", argv[0]);
    return 2;
  }
  auto manifest = qv::platform::read_file(argv[1]);
  if (!manifest) {
    std::fprintf(stderr, "licence notices: %s: %s\n", argv[1], manifest.error().c_str());
    return 1;
  }
  auto groups = qv::read_licence_notices(*manifest, {});
  if (!groups) {
    std::fprintf(stderr, "licence notices: %s\n", groups.error().c_str());
    return 1;
  }
  const qv::Status written = qv::platform::write_file_atomically(argv[2], qv::licence_notices_source(*groups));
  if (!written) {
    std::fprintf(stderr, "licence notices: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
