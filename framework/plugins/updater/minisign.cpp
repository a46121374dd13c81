/*
 * Reads minisign public keys and signature files, taking either the file's text or the base64 of
 * that text, and checks a prehashed signature over bytes that arrive in pieces. Text first passes
 * through unwrap and lines_of. Each base64 line is then decoded, and its algorithm tag and length
 * are checked before the bytes are copied into fixed arrays. SignatureCheck::begin rejects a
 * signature whose key id differs from the key's. update feeds the BLAKE2b-512 state held by
 * FileDigest. finish verifies the Ed25519 signature over that digest, then the global signature
 * over the signature and the trusted comment.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace fw::plugins::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A decoded key line is the two-byte algorithm tag, the 8-byte key id and the 32-byte key, 42
// bytes in all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// A decoded signature line is the tag, the 8-byte key id and the 64-byte signature, 74 bytes in
// all.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// sodium_init returns a negative value only on failure, and a non-negative one when the library is
// already set up, so calling it before each use is harmless.
Result<void> ensure_sodium() {
    if (sodium_init() < 0) return fail("the signature library could not be initialised");
    return {};
}

// Only ASCII space, tab, CR and LF are stripped; other whitespace stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The output buffer is sized to the text, which is never shorter than the bytes it decodes to. No
// characters are ignored, so decoding stops at any inner space or stray character, and the end
// check turns that into failure instead of a silently shortened result. Empty or blank text gives
// nullopt.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Lines are split on LF with a trailing CR removed, and trailing blank lines are dropped, while
// blank lines in the middle stay. For example, "a\r\nb\n\n" gives ["a", "b"]: the third, empty
// line is popped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

// Texts given as the base64 of a minisign file are unwrapped first.
std::string unwrap(std::string_view text) {
    // Text that already starts with the untrusted comment is kept. A decode counts only when the
    // decoded text itself starts with that comment. A bare base64 key line decodes to raw bytes
    // beginning with "Ed", not the comment, so it falls through and comes back trimmed, to be
    // parsed as a single line.
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    if (auto decoded = from_base64(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (trim(inner).starts_with(kUntrusted)) return std::string(trim(inner));
    }
    return std::string(text);
}

// Bytes 0–1 must be "Ed", bytes 2–9 are the key id and bytes 10–41 are the key.
Result<PublicKey> key_from_line(std::string_view line) {
    auto bytes = from_base64(line);
    if (!bytes || bytes->size() != kKeyBytes)
        return fail("the update public key is malformed: not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("the update public key is malformed: unknown key algorithm");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

}  // namespace

// A single line is taken as the key line alone. With two lines, the first is checked only for the
// untrusted-comment prefix and its contents are ignored.
Result<PublicKey> parse_public_key(std::string_view text) {
    if (trim(text).empty())
        return fail("the update public key is empty: no update can be verified");
    auto unwrapped = unwrap(text);
    auto lines = lines_of(unwrapped);
    if (lines.size() == 1) return key_from_line(lines[0]);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return fail("the update public key is malformed: not a minisign public key");
    return key_from_line(lines[1]);
}

Result<Signature> parse_signature(std::string_view text) {
    auto unwrapped = unwrap(text);
    auto lines = lines_of(unwrapped);
    // The comment lines are matched by prefix only. The second line must decode to 74 bytes and
    // the fourth to 64.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("the update signature is malformed: not a minisign signature");
    auto sig = from_base64(lines[1]);
    if (!sig || sig->size() != kSignatureBytes)
        return fail("the update signature is malformed: bad signature line");
    auto global = from_base64(lines[3]);
    if (!global || global->size() != 64)
        return fail("the update signature is malformed: bad global signature line");
    // "Ed" is tested before the general check so that the legacy form gets its own message instead
    // of "unknown algorithm".
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        return fail(
            "the update signature uses the legacy (not prehashed) form, which is not "
            "supported");
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
        return fail("the update signature uses an unknown algorithm");
    Signature out;
    std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    // Only the "trusted comment: " prefix is removed. The global signature is checked over exactly
    // these bytes, so the comment must not be trimmed further.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy(global->begin(), global->end(), out.global_signature.begin());
    return out;
}

struct FileDigest::State {
    crypto_generichash_state hash;
};

// The output length of 64 bytes is fixed at init and matches the array that finish fills. The
// result of ensure_sodium is not used here; SignatureCheck::begin runs the same initialisation and
// reports its failure before a check is built.
FileDigest::FileDigest() : state_(std::make_unique<State>()) {
    (void)ensure_sodium();
    crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}
FileDigest::FileDigest(FileDigest&&) noexcept = default;
FileDigest& FileDigest::operator=(FileDigest&&) noexcept = default;
FileDigest::~FileDigest() = default;

void FileDigest::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> FileDigest::finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state_->hash, out.data(), out.size());
    return out;
}

// Key ids are compared before any bytes are hashed, so a signature made with another key fails at
// once.
Result<SignatureCheck> SignatureCheck::begin(const PublicKey& key, Signature signature) {
    if (auto r = ensure_sodium(); !r) return std::unexpected(r.error());
    if (key.key_id != signature.key_id)
        return fail("the update was signed with another key than the configured public key");
    return SignatureCheck(key, std::move(signature));
}

Result<void> SignatureCheck::finish() {
    // The Ed25519 signature covers the 64-byte digest, not the file itself. digest_ is stored
    // before verification, so digest() holds it even when verification fails.
    digest_ = digest_state_.finish();
    if (crypto_sign_verify_detached(signature_.signature.data(), digest_.data(), digest_.size(),
                                    key_.key.data()) != 0)
        return fail("the update's signature does not match its content");
    // The trusted comment is covered by the global signature only.
    std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
    // The message for the global signature is the 64 signature bytes followed directly by the
    // trusted comment text, with no separator.
    global.insert(global.end(), signature_.trusted_comment.begin(),
                  signature_.trusted_comment.end());
    if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(),
                                    global.size(), key_.key.data()) != 0)
        return fail("the update signature's trusted comment does not verify");
    return {};
}

}  // namespace fw::plugins::updater
