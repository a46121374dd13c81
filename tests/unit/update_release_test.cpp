// The update plug-in's readers: version order, release descriptions, and the minisign key and
// signature forms (the signatures themselves are made by the minisign tool).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/config_readers.h"
#include "updater/manifest.h"
#include "updater/minisign.h"

namespace up = fw::plugins::updater;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Checks compare_versions against semantic-version precedence over a list sorted oldest first.
TEST(UpdateVersions, FollowSemanticVersionPrecedence) {
    // Each is older than the next.
    const char* ordered[] = {"0.4.9",        "0.5.0-alpha",   "0.5.0-alpha.1", "0.5.0-alpha.beta",
                             "0.5.0-beta.2", "0.5.0-beta.11", "0.5.0-rc.1",    "0.5.0",
                             "0.5.1",        "0.10.0",        "1.0.0"};
    // Each adjacent pair is compared both ways. Numeric identifiers compare as numbers (beta.2
    // before beta.11), a pre-release sorts before its release, and 0.5.1 sorts before 0.10.0.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = fw::parse_semver(ordered[i]);
        auto b = fw::parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_LT(up::compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(up::compare_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Build metadata plays no part in ordering, so two builds of 1.2.3 compare equal.
    EXPECT_EQ(up::compare_versions(*fw::parse_semver("1.2.3+build.1"),
                                   *fw::parse_semver("1.2.3+build.2")),
              0);
}

// read_manifest takes the URL either from the platforms entry for the given target or from
// top-level fields. Errors are matched by prefix, so extra text after the expected part is
// allowed.
TEST(UpdateManifest, ReadsTheTargetsEntryOrAFlatOne) {
    json entry = {{"url", "https://example.org/a"}, {"signature", "sig"}};
    struct Case {
        json manifest;
        std::string error;  // "" when it reads
    };
    // A null notes value is accepted, while a number for notes is refused.
    std::vector<Case> cases = {
        {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", entry}}}}, ""},
        {{{"version", "1.0.0"}, {"notes", nullptr}, {"url", entry["url"]}, {"signature", "s"}}, ""},
        {{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", entry}}}},
         "\"platforms\" has no entry for \"linux-x86_64\""},
        {{{"version", "one"}, {"url", entry["url"]}, {"signature", "s"}},
         "\"version\" is not a semantic version"},
        {{{"url", entry["url"]}, {"signature", "s"}}, "\"version\" is missing"},
        {{{"version", "1.0.0"}, {"url", entry["url"]}}, "\"signature\" is missing"},
        {{{"version", "1.0.0"}, {"url", "not a url"}, {"signature", "s"}}, "\"url\" is not a URL"},
        {{{"version", "1.0.0"}, {"notes", 3}, {"url", entry["url"]}, {"signature", "s"}},
         "\"notes\" must be a string, found number"},
        {json::array(), "the answer must be a JSON object, found array"},
    };
    for (const auto& c : cases) {
        auto r = up::read_manifest(c.manifest.dump(), "linux-x86_64");
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.manifest.dump() << ": " << r.error().text();
            EXPECT_EQ(r->url, "https://example.org/a");
            // raw keeps the whole parsed manifest, so it must equal the input object.
            EXPECT_EQ(r->raw, c.manifest);
        } else {
            ASSERT_FALSE(r) << c.manifest.dump();
            EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
        }
    }
    // Truncated JSON gives exactly the fixed "not JSON" message.
    EXPECT_EQ(up::read_manifest("{\"version\":", "linux-x86_64").error().text(),
              "the answer is not JSON");
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Encodes text with the system base64 tool (-w0 keeps the output on one line) through two
// temporary files named by the process id; a nonzero exit is recorded as a failure.
std::string base64_of(const std::string& text) {
    auto dir = fs::temp_directory_path();
    auto in = dir / ("b64-in-" + std::to_string(::getpid()));
    auto out = dir / ("b64-out-" + std::to_string(::getpid()));
    std::ofstream(in, std::ios::binary) << text;
    EXPECT_EQ(std::system(("base64 -w0 " + in.string() + " > " + out.string()).c_str()), 0);
    auto encoded = read_text(out);
    fs::remove(in);
    fs::remove(out);
    return encoded;
}

// For each test this fixture creates a password-less minisign key pair and a 5000-byte random
// file. It also signs that file twice: once with the trusted comment "comment" and once in the
// legacy form.
class MinisignForms : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("minisign-forms-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        auto d = dir.string();
        // The key and signatures come from the minisign tool itself, so the parsers are checked
        // against real output; -l produces the legacy signature.
        ASSERT_EQ(std::system(("minisign -G -W -f -p " + d + "/k.pub -s " + d +
                               "/k.sec >/dev/null 2>&1 && head -c 5000 /dev/urandom > " + d +
                               "/file && minisign -S -s " + d + "/k.sec -m " + d +
                               "/file -t 'comment' >/dev/null 2>&1 && minisign -S -l -s " + d +
                               "/k.sec -m " + d + "/file -x " + d + "/legacy.sig >/dev/null 2>&1")
                                  .c_str()),
                  0);
        key = read_text(dir / "k.pub");
        signature = read_text(dir / "file.minisig");
        content = read_text(dir / "file");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Parses the key and the signature, feeds the content to a SignatureCheck and returns what
    // finish reports; the first parse or begin error is returned unchanged.
    fw::Result<void> verify(const std::string& key_text, const std::string& sig_text) {
        auto k = up::parse_public_key(key_text);
        if (!k) return std::unexpected(k.error());
        auto s = up::parse_signature(sig_text);
        if (!s) return std::unexpected(s.error());
        auto check = up::SignatureCheck::begin(*k, std::move(*s));
        if (!check) return std::unexpected(check.error());
        // In pieces, as a download delivers it.
        for (std::size_t at = 0; at < content.size(); at += 777) {
            auto piece = std::string_view(content).substr(at, 777);
            check->update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        }
        return check->finish();
    }

    fs::path dir;
    std::string key, signature, content;
};

TEST_F(MinisignForms, TakesTheFileTextsAndTheirBase64) {
    // The key file's second line, without its comment line, must be accepted as a key on its own.
    auto key_line = key.substr(key.find('\n') + 1);
    // Every key form is paired with both signature forms, the file text and its base64.
    for (const auto& k : {key, base64_of(key), key_line}) {
        for (const auto& s : {signature, base64_of(signature)}) {
            auto r = verify(k, s);
            EXPECT_TRUE(r) << k << " / " << s << ": " << r.error().text();
        }
    }
}

TEST_F(MinisignForms, RefusesWhatIsNotAUsableKeyOrSignature) {
    // Dropping the last 20 bytes cuts into the global signature line.
    auto cut = signature.substr(0, signature.size() - 20);
    auto key_line = key.substr(key.find('\n') + 1);
    struct Case {
        std::string key, sig, error;
    };
    // key_line.substr(4) loses the key line's first four characters, so it no longer reads as a
    // minisign key. A signature cut before its trusted comment line and an empty signature are
    // both reported as not a minisign signature.
    std::vector<Case> cases = {
        {"", signature, "the update public key is empty: no update can be verified"},
        {"  \n", signature, "the update public key is empty: no update can be verified"},
        {"not a key", signature, "the update public key is malformed: not a minisign public key"},
        {key_line.substr(4), signature,
         "the update public key is malformed: not a minisign public key"},
        {key, read_text(dir / "legacy.sig"),
         "the update signature uses the legacy (not prehashed) form, which is not supported"},
        {key, cut, "the update signature is malformed: bad global signature line"},
        {key, signature.substr(0, signature.find("trusted comment")),
         "the update signature is malformed: not a minisign signature"},
        {key, "", "the update signature is malformed: not a minisign signature"},
    };
    for (const auto& c : cases) {
        auto r = verify(c.key, c.sig);
        ASSERT_FALSE(r) << c.key << " / " << c.sig;
        EXPECT_EQ(r.error().text(), c.error);
    }
}

}  // namespace
