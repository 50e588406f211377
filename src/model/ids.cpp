#include "model/ids.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

// The 128-bit product of a and m with its upper half XOR-ed onto its lower half.
std::uint64_t fold(std::uint64_t a, std::uint64_t m) {
  const std::uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const std::uint64_t m_lo = m & 0xFFFFFFFFu, m_hi = m >> 32;
  const std::uint64_t lo_lo = a_lo * m_lo;
  const std::uint64_t hi_lo = a_hi * m_lo;
  const std::uint64_t lo_hi = a_lo * m_hi;
  const std::uint64_t hi_hi = a_hi * m_hi;
  const std::uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + lo_hi;
  const std::uint64_t low = (cross << 32) | (lo_lo & 0xFFFFFFFFu);
  const std::uint64_t high = hi_hi + (hi_lo >> 32) + (cross >> 32);
  return low ^ high;
}

}  // namespace

ObjectId make_object_id(std::uint64_t counter) {
  const std::uint64_t x = counter ^ 0xBE5466CF34E90C6Eull;
  const std::uint64_t b = fold(x, 0x5851F42D4C957F2Dull);
  const std::uint64_t h = fold(b, 0x452821E638D01376ull);
  if (h == 0) return ObjectId{1};
  return ObjectId{std::rotl(h, static_cast<int>(b % 64))};
}

std::string format_object_id(ObjectId id) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(id.value & 0xFFFFu));
  return buf;
}

std::string sheet_id_debug_text(SheetId id) { return "SheetId(" + std::to_string(id.value) + ")"; }

void invariant_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv
