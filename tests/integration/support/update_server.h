#pragma once

// What the update tests stand on: an HTTPS server with a certificate authority made for the run
// (trusted only by processes given its file), minisign keys and signatures made with the minisign
// tool, and the shell run with update settings of the test's own.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// Runs the command line through /bin/sh; true when it exits with 0.
bool run_command(const std::string& command_line);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

class UpdateServer {
  public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool started() const { return port_ > 0; }
    // "https://localhost:<port><path>".
    std::string url(const std::string& path) const;
    // The folder it serves; files written there are answered as they stand.
    const std::filesystem::path& root() const { return root_; }
    // The CA that signed its certificate: give it to a process as SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
    // A CA that signed nothing here.
    std::filesystem::path other_ca_file() const { return folder_ / "other-ca.pem"; }
    // Paths answered with a bare status ({"status": 204} or {"status": 302, "location": ...}).
    void set_routes(const nlohmann::json& routes) const;
    // The requests so far, in order: {"path", "headers"}.
    std::vector<nlohmann::json> requests() const;
    void clear_requests() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A minisign key pair without a password.
class Signer {
  public:
    explicit Signer(const std::filesystem::path& folder);
    // The public key file's text.
    std::string public_key() const { return read_text(folder_ / "key.pub"); }
    // The signature file's text for the file, with the trusted comment.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const;

  private:
    std::filesystem::path folder_;
};

// The shell's own process entry, with the update plug-in's settings replaced by these.
std::function<int()> shell_with_updater_settings(nlohmann::json settings);

}  // namespace testing_support
