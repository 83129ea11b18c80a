// A minisign key pair made for a test, and signature files made with it (or spoiled on purpose).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelmora::test_support {

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// What to spoil in a signature made for a test.
struct Spoil {
  bool other_key_id = false;    // the signature names another key
  bool tamper_comment = false;  // the trusted comment changed after signing
  std::string_view algorithm = "ED";
};

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Takes the key id of `other`: a different key that claims to be that one.
  void claim_key_id_of(const TestKey& other) { key_id_ = other.key_id_; }

  // The minisign public-key file.
  std::string public_key_file() const {
    std::string line = "Ed" + bytes(key_id_) + bytes(public_);
    return "untrusted comment: minisign public key\n" + base64(line) + "\n";
  }
  // The form of the compiled setting: base64 of the public-key file.
  std::string public_key_setting() const { return base64(public_key_file()); }

  // The minisign signature file for `content`.
  std::string sign(std::string_view content) const { return sign(content, Spoil()); }
  std::string sign(std::string_view content, Spoil spoil) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (spoil.algorithm == "Ed") {
      crypto_sign_detached(signature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           secret_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
    }
    auto key_id = key_id_;
    if (spoil.other_key_id) key_id[0] ^= 0xff;
    std::string comment = "timestamp:1700000000\tfile:update.tar.gz";
    std::string signed_comment = bytes(signature) + comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_.data());
    if (spoil.tamper_comment) comment += " (changed)";
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(spoil.algorithm) + bytes(key_id) + bytes(signature)) +
           "\ntrusted comment: " + comment + "\n" + base64(bytes(global)) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace trelmora::test_support
