/*
 * Turns counters and texts into 64-bit identifiers by multiplying and folding 128-bit products.
 * make_object_id folds a counter twice, while text_hash feeds the words of a text through the same
 * fold and text_object_id wraps its result. Changing a constant or a step here changes the
 * identifiers, which must stay equal between runs.
 */
#include "model/ids.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

__extension__ using U128 = unsigned __int128;

// The 128-bit product of a and m with its upper half XOR-ed onto its lower half.
std::uint64_t fold(std::uint64_t a, std::uint64_t m) {
  // The cast comes before the multiplication; a 64-bit product would already have lost the upper
  // half.
  const U128 product = static_cast<U128>(a) * m;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian word of `size` bytes at `at`.
std::uint64_t read_word(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t word = 0;
  // The caller keeps at + size within the text. "ab" read as two bytes gives 0x6261; going through
  // unsigned char stops bytes from 0x80 up from sign-extending over the higher ones.
  for (std::size_t i = 0; i < size; ++i)
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return word;
}

}  // namespace

ObjectId make_object_id(std::uint64_t counter) {
  const std::uint64_t x = counter ^ 0xBE5466CF34E90C6Eull;
  const std::uint64_t b = fold(x, 0x5851F42D4C957F2Dull);
  const std::uint64_t h = fold(b, 0x452821E638D01376ull);
  // Rotating a nonzero value never gives 0, so this one check keeps 0 out of the results.
  if (h == 0) return ObjectId{1};
  return ObjectId{std::rotl(h, static_cast<int>(b % 64))};
}

std::uint64_t text_hash(std::string_view text) {
  constexpr std::uint64_t m = 0x5851F42D4C957F2Dull, pad = 0x452821E638D01376ull;
  constexpr std::uint64_t start = 0xBE5466CF34E90C6Eull, k2 = 0xC0AC29B7C97C50DEull, k3 = 0x3F84D5B5B5470913ull;
  const std::size_t n = text.size();
  // The length goes into the start value because short texts can yield equal words: "abcd" and
  // "abcdabcd" both mix the word "abcd" with itself.
  std::uint64_t b = (start + n) * m;
  auto mix = [&](std::uint64_t x, std::uint64_t y) { b = std::rotl((b + pad) ^ fold(x ^ k2, y ^ k3), 23); };
  if (n == 0) {
    mix(0, 0);
  } else if (n == 1) {
    mix(read_word(text, 0, 1), read_word(text, 0, 1));
  } else if (n <= 3) {
    mix(read_word(text, 0, 2), read_word(text, n - 1, 1));
  } else if (n <= 8) {
    // The two reads may overlap: 5 bytes are read as 0–3 and 1–4, which covers them all without
    // passing the end.
    mix(read_word(text, 0, 4), read_word(text, n - 4, 4));
  } else if (n <= 16) {
    mix(read_word(text, 0, 8), read_word(text, n - 8, 8));
  } else {
    // The last 16 bytes go first, then whole blocks from the front. With n = 40 that is bytes
    // 24–39, then 0–15 and 16–31.
    mix(read_word(text, n - 16, 8), read_word(text, n - 8, 8));
    for (std::size_t at = 0; n - at > 16; at += 16) mix(read_word(text, at, 8), read_word(text, at + 8, 8));
  }
  b = fold(b ^ 0xFF, m);
  return std::rotl(fold(b, pad), static_cast<int>(b % 64));
}

ObjectId text_object_id(std::string_view text) {
  const std::uint64_t h = text_hash(text);
  return ObjectId{h == 0 ? 1 : h};
}

std::string format_object_id(ObjectId id) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  const auto v = static_cast<unsigned>(id.value & 0xFFFFu);
  return {k_hex[v >> 12], k_hex[(v >> 8) & 15], k_hex[(v >> 4) & 15], k_hex[v & 15]};
}

std::string sheet_id_debug_text(SheetId id) { return "SheetId(" + std::to_string(id.value) + ")"; }

void invariant_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace qv
