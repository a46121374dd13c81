/*
 * Sets up the update tests' fixtures from command-line tools and a Python child process.
 * make_certificates runs openssl to make two certificate authorities and a server certificate
 * signed by the first. UpdateServer forks a python3 HTTPS server over its www folder and learns
 * its port from a file the server writes. Signer makes minisign keys and signatures, and
 * shell_with_updater_settings builds the shell's entry with the update plug-in's settings
 * replaced. In a child started by repeating_for_child, the port and the key are read from the
 * first run's files rather than made again, and the folder is left for the first run to remove.
 */
#include "support/update_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "framework/fatal.h"
#include "framework/log.h"
#include "framework/plugin.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/updater.h"
#include "framework/runtime.h"
#include "main/shell.h"
#include "orvantine/app_context.h"
#include "support/harness.h"

namespace testing_support {

namespace fs = std::filesystem;

bool run_command(const std::string& command_line) {
    // Output and errors are discarded; std::system gives 0 only when the shell ran and the command
    // exited with 0.
    return std::system((command_line + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_text(const fs::path& path, const std::string& text) {
    // Overwrites the file; the temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

// A CA and a certificate it signed for localhost and 127.0.0.1, made with the openssl tool.
void make_certificates(const fs::path& dir) {
    auto d = dir.string();
    // Each authority is self-signed on the P-256 curve, valid for 2 days, with an unencrypted key
    // (-nodes) and marked as a CA that may sign certificates.
    auto ca = [&](const std::string& name) {
        return run_command(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -days 2 -subj '/CN=Update Test " +
            name + "' -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
            ".pem -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign");
    };
    write_text(dir / "server.ext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    // The && chain stops at the first failing command; other-ca is made but signs nothing, for
    // other_ca_file.
    bool ok = ca("ca") && ca("other-ca") &&
              run_command(
                  "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                  "-subj /CN=localhost -keyout " +
                  d + "/server.key -out " + d + "/server.csr") &&
              run_command("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d +
                          "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -extfile " + d +
                          "/server.ext -out " + d + "/server.pem");
    if (!ok) throw std::runtime_error("the test certificates could not be made");
}

}  // namespace

UpdateServer::UpdateServer() {
    folder_ = make_temp_folder("update-server");
    root_ = folder_ / "www";
    fs::create_directories(root_);
    auto port_file = folder_ / "port";
    // The repeated run reads the port the first run's server wrote and returns before forking, so
    // pid_ stays -1 and the destructor kills nothing.
    if (repeating_for_child()) {
        port_ = std::stoi(read_text(port_file));
        return;
    }
    make_certificates(folder_);
    pid_ = ::fork();
    // In the forked child: exec python3 with the served folder, certificate, key and port file;
    // _exit(127) when exec fails, which skips the parent's atexit handlers and destructors.
    if (pid_ == 0) {
        std::string script =
            std::string(ORVANTINE_SOURCE_DIR) + "/tests/integration/support/https_server.py";
        ::execl("/usr/bin/python3", "python3", script.c_str(), root_.c_str(),
                (folder_ / "server.pem").c_str(), (folder_ / "server.key").c_str(),
                port_file.c_str(), nullptr);
        ::_exit(127);
    }
    // Polls up to 1000 times at 10 ms, about 10 s; when the port never appears, port_ stays 0 and
    // started() is false.
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
        if (fs::exists(port_file)) port_ = std::stoi(read_text(port_file));
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

UpdateServer::~UpdateServer() {
    // SIGKILL, then waitpid to reap the server so it does not stay behind as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // Only the first run removes the folder, since the repeated child reads the port from the same
    // folder.
    if (!repeating_for_child()) fs::remove_all(folder_, ec);
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

void UpdateServer::set_routes(const nlohmann::json& routes) const {
    // Rewrites the whole file each time, so the previous routes are replaced, not merged.
    write_text(root_ / "routes.json", routes.dump());
}

std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(root_ / "requests.log"));
    // One JSON object per line; a missing log gives an empty list.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

void UpdateServer::clear_requests() const {
    std::error_code ec;
    // The error_code form makes a missing log no error.
    fs::remove(root_ / "requests.log", ec);
}

Signer::Signer(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Signatures are deterministic: the first run's key makes the same files again.
    if (repeating_for_child() && fs::exists(folder_ / "key.sec")) return;
    // -G makes the pair, -W leaves the secret key without a password, -f overwrites existing key
    // files.
    if (!run_command("minisign -G -W -f -p " + (folder_ / "key.pub").string() + " -s " +
                     (folder_ / "key.sec").string()))
        throw std::runtime_error("minisign could not make a key pair");
}

std::string Signer::sign(const fs::path& file, const std::string& trusted_comment,
                         bool legacy) const {
    // E.g. "app.tar.gz" with legacy set gives "app.tar.gz.legacy.minisig" in the signer's folder,
    // so a file's legacy and normal signatures do not overwrite each other.
    auto out = folder_ / (file.filename().string() + (legacy ? ".legacy" : "") + ".minisig");
    // -l makes a legacy signature, -x sets the output file and -t the trusted comment.
    if (!run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                     (folder_ / "key.sec").string() + " -m " + file.string() + " -x " +
                     out.string() + " -t '" + trusted_comment + "'"))
        throw std::runtime_error("minisign could not sign " + file.string());
    return read_text(out);
}

namespace {

// Registers the shell, notification and updater plug-ins and the shell's hooks, then builds and
// runs the application with the given updater settings.
fw::Task<void> shell_main(nlohmann::json settings) {
    fw::init_logger({.filter_var = std::string(orvantine::kLogFilterVar),
                     .default_filter = "info",
                     .style_var = std::string(orvantine::kLogStyleVar)});
    auto builder = fw::new_app_builder();
    fw::add_plugin(builder, fw::plugins::shell::init());
    fw::add_plugin(builder, fw::plugins::notification::init());
    fw::add_plugin(builder, fw::plugins::updater::Builder().build());
    fw::set_setup_hook(builder, orvantine::setup_shell);
    fw::add_window_event_handler(builder, orvantine::handle_window_event);
    auto context = orvantine::load_app_context(fw::AssetCatalog{});
    // Set after load_app_context, so the test's settings replace whatever the loaded context held
    // for "updater".
    context.settings.plugins["updater"] = std::move(settings);
    auto app = fw::build_app(std::move(builder), std::move(context));
    // A build error stops the process through fatal_stop instead of running a half-built app.
    if (!app) fw::fatal_stop("error while building the application: " + app.error().text());
    fw::run_app(std::move(*app), orvantine::on_run_event);
    co_return;
}

}  // namespace

std::function<int()> shell_with_updater_settings(nlohmann::json settings) {
    // The settings are copied into both closures, so the returned entry can run later, in the
    // child, after the caller's JSON is gone.
    return [settings] {
        return fw::enter_main([settings] {
            // The runtime is built inside enter_main's callback and drives shell_main to its end.
            auto runtime = fw::build_async_runtime();
            if (!runtime) fw::fatal_stop("Failed building the Runtime: " + runtime.error().text());
            fw::run_to_completion(*runtime, shell_main(settings));
        });
    };
}

}  // namespace testing_support
