// The update manifest, as the update check reads it from the network.
#include <string_view>

#include "service/update_check.h"
#include "fuzz/fuzz_target.h"

namespace qv::fuzz {

std::vector<std::string> seeds() {
  return {R"({"version": "0.3.0", "url": "https://example.com/quorvane-0.3.0.tar.gz"})",
          R"({"version": "0.2.2-rc.1+build.7", "url": ""})", R"(["1.0.0", "https://example.com"])",
          R"({"version": "01.2.3", "url": 5})"};
}

}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (const auto newer = newer_release(body)) {
    const auto version = parse_semver(newer->version);
    fuzz::check(version && *version > *parse_semver(k_app_version), "a release that is not newer was offered");
  }
  return 0;
}
