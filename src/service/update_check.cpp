/*
 * Fetches a small JSON manifest on a detached thread and passes it over a channel when its version
 * ranks above this build's. start_update_check makes the channel and launches check_for_update,
 * which hands the fetched body to newer_release; that reads the manifest, parses both versions
 * strictly and compares them. A failed transfer, an unreadable manifest or a malformed version
 * ends in silence, not in an error. The manifest address is shared state behind a mutex.
 * browser_address stands apart from this path and filters a link before a browser gets it.
 */
#include "service/update_check.h"

#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include "base/record.h"
#include "base/text.h"
#include "service/http.h"

namespace qv {

// Both fields are required: a manifest lacking one is a read failure, which newer_release turns
// into "no update".
template <>
struct json::RecordTraits<Manifest> {
  using R = Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr std::array fields{required<&R::version>("version"), required<&R::url>("url")};
};

namespace {

std::mutex g_url_mutex;
std::string g_url(k_update_manifest_url);

constexpr std::chrono::milliseconds k_timeout{5000};
// A manifest is a few dozen bytes; a larger answer is not one.
constexpr std::size_t k_max_body = 1 << 20;

// ---- Semantic versions ---------------------------------------------------------------

bool is_digits(std::string_view s) {
  // Without this test an empty string would pass the loop and count as a number.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars reports a value past 64 bits as an error, so 18446744073709551616 gives none
  // instead of wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones without leading
// zeros when `strict_numbers` (pre-release).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool strict_numbers) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "", "a..b" and a trailing dot: after "1." the next round starts at the end of the
    // text and finds an empty identifier.
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!is_identifier_char(c)) return std::nullopt;
    if (strict_numbers && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers by value (then fewer leading zeros first), numeric below
// alphanumeric, alphanumeric ones by bytes; a shorter list below a longer one.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (an && bn) {
      // Without their leading zeros, digit strings compare by length and then by bytes, so numbers
      // of any size are ordered without overflow: "9" is below "10" because it is shorter. For "0"
      // the search finds nothing and min() cuts the whole string, leaving zero as the shortest.
      const std::string_view av = std::string_view(a[i]).substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
      const std::string_view bv = std::string_view(b[i]).substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
      o = av.size() <=> bv.size();
      if (o == 0) o = av <=> bv;
      if (o == 0) o = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = a[i] <=> b[i];
    }
    if (o != 0) return o;
  }
  // Reached when the shared positions are all equal: "alpha" ranks below "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::string update_manifest_url() {
  std::lock_guard lock(g_url_mutex);
  return g_url;
}

void set_update_manifest_url(std::string url) {
  std::lock_guard lock(g_url_mutex);
  g_url = std::move(url);
}

Result<Manifest> read_manifest(std::string_view body) {
  auto value = json::parse(body, {.reject_duplicate_keys = true});
  if (!value) return fail(value.error());
  return json::read<Manifest>(*value);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  // A pre-release ranks below the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto o = compare_identifiers(a.pre, b.pre); o != 0) return o;
  // An empty list ranks lowest here, so 1.0.0+1 is above 1.0.0 and counts as a newer release.
  return compare_identifiers(a.build, b.build);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens: in "1.0.0+a-b" the dash must
  // not start a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

std::optional<Manifest> newer_release(std::string_view body, std::string_view current) {
  auto manifest = read_manifest(body);
  if (!manifest) return std::nullopt;
  const auto ours = parse_semver(current);
  const auto theirs = parse_semver(manifest->version);
  if (!ours || !theirs || !(*theirs > *ours)) return std::nullopt;
  return std::move(*manifest);
}

std::optional<std::string> browser_address(std::string_view url) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() < scheme.size() || to_lower_ascii(url.substr(0, scheme.size())) != scheme) continue;
    const std::string_view rest = url.substr(scheme.size());
    if (rest.empty() || rest.find_first_of("/?#") == 0) return std::nullopt;  // no host
    return std::string(scheme) + std::string(rest);
  }
  return std::nullopt;
}

void check_for_update(Sender<Manifest> sender, std::string url) {
  // The status code is not looked at; an error page simply fails to read as a manifest.
  const auto response = http_get(url, k_timeout, k_max_body);
  if (!response) return;
  if (auto manifest = newer_release(response->body)) sender.send(std::move(*manifest));
}

Receiver<Manifest> start_update_check() {
  http_init();  // on the calling thread, before any transfer
  auto [sender, receiver] = make_channel<Manifest>();
  try {
    // The address is copied on the calling thread, so a later set_update_manifest_url does not
    // affect a check already started.
    std::thread(check_for_update, std::move(sender), update_manifest_url()).detach();
  } catch (const std::system_error&) {
    // No thread: the sender is gone with it and the receiver never hears anything.
  }
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(receiver);
}

}  // namespace qv
