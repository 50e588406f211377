/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders it as hexadecimal text. The
 * constructor starts the digest, update feeds it in any number of pieces, and hex_digest finishes
 * it, so a Sha256 object serves one message. Both free functions run that sequence.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <fstream>

namespace qv {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed finish leaves length at 0, so the result is an empty string.
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) length = 0;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Cannot open " + path.string());
  Sha256 digest;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) digest.update({buffer, static_cast<std::size_t>(in.gcount())});
  // The loop ends with the stream failed even after a normal end of file; only badbit marks a read
  // error.
  if (in.bad()) return fail("Cannot read " + path.string());
  return digest.hex_digest();
}

}  // namespace qv
