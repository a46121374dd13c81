#pragma once

// Signatures in the minisign formats: the public key (an untrusted comment, then the base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key) and the signature file (an untrusted
// comment, the base64 of the algorithm, the key id and the 64-byte signature, a trusted comment,
// and the base64 of the global signature over the signature and the trusted comment).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw::plugins::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text, the base64 of that text, or the key's base64 line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The signature file's text or the base64 of that text. Only prehashed ("ED") signatures are
// taken: the legacy form signs the whole file in one piece, which a stream cannot check.
Result<Signature> parse_signature(std::string_view text);

// The BLAKE2b-512 digest that prehashed signatures sign, computed in pieces.
class FileDigest {
  public:
    FileDigest();
    FileDigest(FileDigest&&) noexcept;
    FileDigest& operator=(FileDigest&&) noexcept;
    ~FileDigest();
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 64> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks a file's signature while its bytes stream past, so it never has to be held whole.
class SignatureCheck {
  public:
    // Fails when the signature is not by this key.
    static Result<SignatureCheck> begin(const PublicKey& key, Signature signature);

    void update(std::span<const std::uint8_t> bytes) { digest_state_.update(bytes); }
    // Whether the bytes seen and the trusted comment carry a valid signature. Once only.
    Result<void> finish();
    // The digest of the bytes, after finish.
    const std::array<std::uint8_t, 64>& digest() const { return digest_; }

  private:
    SignatureCheck(const PublicKey& key, Signature signature)
        : key_(key), signature_(std::move(signature)) {}
    PublicKey key_;
    Signature signature_;
    FileDigest digest_state_;
    std::array<std::uint8_t, 64> digest_{};
};

}  // namespace fw::plugins::updater
