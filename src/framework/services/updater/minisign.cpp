/*
 * Checks minisign signatures with libsodium. Key and signature texts are split into lines, decoded
 * from base64 and cut into fixed fields; the signed file is fed piece by piece into a running
 * hash, and the final digest is checked against the signature. A second signature then covers the
 * first one and the trusted comment, so success vouches for both the file and the comment. Order
 * matters: every update() must come before the single verify().
 */
#include "framework/services/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/result.hpp"

namespace trelmora::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space because its length is cut off the line to get the signed comment text.
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a text; a trailing line feed (and CR before it) ends a line, it does not start one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::unexpected<std::string> failure(std::string_view what, std::string_view reason) {
  std::string text(what);
  text.append(": ").append(reason);
  return std::unexpected(std::move(text));
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  // Takes the first N bytes and checks nothing: the callers test the length before.
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::unexpected("the cryptography library cannot start");
  // Room for the largest result: a 56-character line reserves 56 / 4 * 3 + 3 = 45 bytes and
  // decodes to 42 when it has no padding.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding may succeed and stop at a foreign character, so the end
  // must also be the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("not base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  constexpr std::string_view what = "invalid public key";
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return failure(what, "expected a comment line and a key line");
  }
  auto bytes = base64_decode(lines[1]);
  if (!bytes) return failure(what, bytes.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key.
  if (bytes->size() != 42) return failure(what, "the key line has the wrong length");
  if (bytes->compare(0, 2, "Ed") != 0) return failure(what, "unknown signature algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2));
  copy_into(key.key, std::string_view(*bytes).substr(10));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  constexpr std::string_view what = "invalid signature";
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return failure(what, "expected four lines: comment, signature, trusted comment, signature");
  }
  auto bytes = base64_decode(lines[1]);
  if (!bytes) return failure(what, bytes.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (bytes->size() != 74) return failure(what, "the signature line has the wrong length");
  // "Ed" signs the file's bytes themselves and "ED" their hash; Verifier keeps the hash alone.
  if (bytes->compare(0, 2, "Ed") == 0) {
    return failure(what, "unhashed signatures are not accepted (sign with a current minisign)");
  }
  if (bytes->compare(0, 2, "ED") != 0) return failure(what, "unknown signature algorithm");
  auto global = base64_decode(lines[3]);
  if (!global) return failure(what, global.error());
  if (global->size() != 64)
    return failure(what, "the trusted comment's signature has the wrong length");
  Signature signature;
  copy_into(signature.key_id, std::string_view(*bytes).substr(2));
  copy_into(signature.signature, std::string_view(*bytes).substr(10));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

struct Verifier::State {
  crypto_generichash_state hash;
};

Verifier::Verifier() : state_(std::make_unique<State>()) {
  if (sodium_init() < 0) std::abort();
  // No key, and a 64-byte digest; the same size must be asked for in crypto_generichash_final().
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is complete, as unique_ptr needs that to delete it.
Verifier::~Verifier() = default;

void Verifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

Result<void> Verifier::verify(const PublicKey& key, const Signature& signature) {
  if (key.key_id != signature.key_id) {
    return std::unexpected("the signature was made with another key");
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the signature does not match the file");
  }
  // The second signature is made over the 64 signature bytes followed by the comment, so a comment
  // cannot be moved to another file's signature. A 20-byte comment makes 84 bytes.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("the trusted comment is not signed by the key");
  }
  return {};
}

}  // namespace trelmora::updater
