// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 digest of the file, with a
// signed trusted comment), fed with the file's bytes as they arrive.
//
// Key text: the minisign public-key file (an "untrusted comment:" line, then the base64 key line
// of "Ed", the 8-byte key id and the 32-byte key). Signature text: the minisign signature file
// (an "untrusted comment:" line, the base64 line of "ED", the key id and the 64-byte signature, a
// "trusted comment: " line, the base64 line of the 64-byte signature over the file signature and
// the trusted comment). Only prehashed signatures ("ED") are accepted: the file is never held in
// memory as a whole. Every failure is a text for the user.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public-key file's text. Errors: "invalid public key: {reason}".
Result<PublicKey> parse_public_key(std::string_view file_text);
// Reads a signature file's text. Errors: "invalid signature: {reason}".
Result<Signature> parse_signature(std::string_view file_text);

// The bytes of base64 text (standard alphabet, padding allowed, no white space), or nothing.
Result<std::string> base64_decode(std::string_view text);

// Digests a file as it arrives, then checks its signature.
class Verifier {
 public:
  Verifier();
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // Checks, in this order, that the signature was made with `key` ("the signature was made with
  // another key"), that it signs the bytes given ("the signature does not match the file"), and
  // that the trusted comment is signed ("the trusted comment is not signed by the key"). Call once.
  Result<void> verify(const PublicKey& key, const Signature& signature);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace trelmora::updater
