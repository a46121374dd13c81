// The update plug-in from a page of the shell's window, against a local HTTPS server whose
// certificate authority only the shell under test trusts, with signatures made by the minisign
// tool.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/headless.h"
#include "support/page_calls.h"
#include "support/update_server.h"

namespace ts = testing_support;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Records its argument, its own and its folder's modes, whether it leads a session of its own,
// and the sockets and pipes it inherited.
constexpr const char* kInstaller = R"SH(#!/bin/sh
inherited=""
for fd in /proc/$$/fd/*; do
  if [ "${fd##*/}" -gt 2 ] && { [ -S "$fd" ] || [ -p "$fd" ]; }; then inherited="$inherited ${fd##*/}"; fi
done
{
  echo "inherited=$inherited"
  echo "arg=$1"
  echo "mode=$(stat -c %a "$0")"
  echo "folder_mode=$(stat -c %a "$(dirname "$0")")"
  echo "sid=$(ps -o sid= -p $$ | tr -d ' ')"
  echo "pid=$$"
} > "$UPDATE_TEST_RECORD.part" && mv "$UPDATE_TEST_RECORD.part" "$UPDATE_TEST_RECORD"
)SH";

// Standard padded base64 through libsodium. sodium_base64_encoded_len includes a terminating NUL,
// which pop_back removes: 3 bytes give a length of 5, and 4 characters are kept.
std::string base64(const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Reads the installer's key=value record and splits each line at its first '=', so a value may
// itself contain '='. Lines without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> record_of(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream in(ts::read_text(file));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// One server, signer and temp folder are shared by every test in the suite. They are made once in
// SetUpTestSuite and freed in TearDownTestSuite, so a test must not change the served files.
class Updates : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new fs::path(ts::make_temp_folder("updater-test"));
        server = new ts::UpdateServer();
        // A failed ASSERT here returns from setup early, and the rest of the suite's fixtures are
        // never made.
        ASSERT_TRUE(server->started());
        signer = new ts::Signer(*folder / "keys");
        // A second key pair, used only to make the wrong-key signature. It lives in its own folder
        // and goes away at the end of setup.
        ts::Signer other(*folder / "other-keys");
        const auto& www = server->root();

        ts::write_text(www / "installer", kInstaller);
        auto good = signer->sign(www / "installer", "the installer");
        auto original = ts::read_text(www / "installer");
        auto flipped = original;
        // Flips the lowest bit of the middle byte. The file keeps its size but no longer matches
        // the good signature.
        flipped[flipped.size() / 2] ^= 0x01;
        ts::write_text(www / "flipped", flipped);
        // Ten bytes shorter than the signed file.
        ts::write_text(www / "truncated", original.substr(0, original.size() - 10));
        // comment_line is the offset just past the newline before the trusted comment. Only that
        // line is replaced, up to its own newline, so every other line of the good signature is
        // kept and only the trusted comment can fail to verify.
        auto comment_line = good.find("\ntrusted comment: ") + 1;
        auto wrong_comment = good.substr(0, comment_line) + "trusted comment: another comment" +
                             good.substr(good.find('\n', comment_line));
        // The third argument selects the legacy form that the download test expects to be refused.
        auto legacy = signer->sign(www / "installer", "the installer", true);

        auto entry = [&](const std::string& path, const std::string& sig) {
            return json{{"url", server->url(path)}, {"signature", sig}};
        };
        // Platforms are keyed by the target names the download test passes. "linux-x86_64" is the
        // entry a check without a target uses, as the missing-target case shows.
        json release = {
            {"version", "0.6.0"},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", entry("/installer", base64(good))},
              {"good", entry("/installer", base64(good))},
              {"good-text", entry("/installer", good)},
              {"flipped", entry("/flipped", base64(good))},
              {"truncated", entry("/truncated", base64(good))},
              {"wrong-key", entry("/installer", base64(other.sign(www / "installer", "x")))},
              {"wrong-comment", entry("/installer", base64(wrong_comment))},
              {"legacy", entry("/installer", base64(legacy))},
              {"insecure-redirect", entry("/moved", base64(good))},
              {"secure-redirect", entry("/moved-secure", base64(good))}}}};
        ts::write_text(www / "newer.json", release.dump());
        // The same release as 0.7.0, served at the path the placeholders expand to, so the
        // placeholder case can be told apart from newer.json.
        auto later = release;
        later["version"] = "0.7.0";
        fs::create_directories(www / "updates/linux/x86_64");
        ts::write_text(www / "updates/linux/x86_64/0.5.0", later.dump());
        // No platforms map at all. Its version equals the running 0.5.0, so a check finds no
        // update.
        ts::write_text(www / "same.json", json{{"version", "0.5.0"},
                                               {"url", server->url("/installer")},
                                               {"signature", base64(good)}}
                                              .dump());
        auto elsewhere = release;
        // Every entry except the one for the shell's own target.
        elsewhere["platforms"].erase("linux-x86_64");
        ts::write_text(www / "missing-target.json", elsewhere.dump());
        // JSON cut off after its first member, so it cannot be parsed.
        ts::write_text(www / "broken.json", "{\"version\": \"0.6.0\", ");
        // /moved sends the download to plain http. /moved-secure redirects to another https path,
        // which then redirects with a relative location to /installer: two hops that stay on
        // https.
        server->set_routes(
            {{"/no-content", {{"status", 204}}},
             {"/moved", {{"status", 302}, {"location", "http://127.0.0.1:9/x"}}},
             {"/moved-secure", {{"status", 302}, {"location", server->url("/moved-relative")}}},
             {"/moved-relative", {{"status", 302}, {"location", "/installer"}}}});
    }

    static void TearDownTestSuite() {
        delete signer;
        delete server;
        // The folder goes last; it holds the signer's keys.
        fs::remove_all(*folder);
        delete folder;
    }

    // The shell with these update settings, trusting the test CA (or the given file).
    static ts::ShellOptions shell(json settings, const fs::path& ca = {}) {
        ts::ShellOptions options;
        settings["active"] = false;
        options.entry = ts::shell_with_updater_settings(std::move(settings));
        // Trust comes from the given CA file when one is passed, otherwise from the test server's
        // CA.
        options.env["SSL_CERT_FILE"] = (ca.empty() ? server->ca_file() : ca).string();
        // Clears proxy variables and CURL_CA_BUNDLE, so requests go straight to the local server
        // and only SSL_CERT_FILE decides which certificates are trusted.
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                  "ALL_PROXY", "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE"})
            options.env[proxy] = std::nullopt;
        // Update files land in the run's own folder, to see that none are left behind.
        options.prepare = [](const fs::path& run) {
            fs::create_directories(run / "tmp");
            ::setenv("TMPDIR", (run / "tmp").c_str(), 1);
        };
        return options;
    }

    // Full URLs for the given paths, kept in order. Placeholders such as {{target}} pass through
    // untouched for the shell to fill in.
    static json endpoints(std::initializer_list<std::string> paths) {
        json list = json::array();
        for (const auto& p : paths) list.push_back(server->url(p));
        return list;
    }

    static json check_call(json args = json::object()) {
        return {{"cmd", "plugin:updater|check"}, {"args", std::move(args)}};
    }

    static fs::path* folder;
    static ts::UpdateServer* server;
    static ts::Signer* signer;
};

fs::path* Updates::folder = nullptr;
ts::UpdateServer* Updates::server = nullptr;
ts::Signer* Updates::signer = nullptr;

TEST_F(Updates, CheckAsksTheEndpointsInOrder) {
    struct Case {
        std::string name;
        json endpoints;
        std::string version;             // the update found, "" for none
        std::string error;               // a part of the error, "" when it succeeds
        std::vector<std::string> asked;  // the paths requested, in order
        fs::path ca = {};
        std::string target = {};  // the page's "target", if it gives one
    };
    // Most cases give one endpoint, and the expected path list shows the substitution the shell
    // made. The multi-endpoint cases show that a failure or a 204 moves on to the next endpoint,
    // while any other answer ends the search.
    std::vector<Case> cases = {
        {"placeholders filled",
         endpoints({"/updates/{{target}}/{{arch}}/{{current_version}}"}),
         "0.7.0",
         "",
         {"/updates/linux/x86_64/0.5.0"}},
        {"same version", endpoints({"/same.json"}), "", "", {"/same.json"}},
        {"no content", endpoints({"/no-content"}), "", "", {"/no-content"}},
        {"broken manifest",
         endpoints({"/broken.json"}),
         "",
         "not a valid release description",
         {"/broken.json"}},
        {"no entry for this target",
         endpoints({"/missing-target.json"}),
         "",
         "\"platforms\" has no entry for \"linux-x86_64\"",
         {"/missing-target.json"}},
        {"failures and 204 pass on",
         endpoints({"/broken.json", "/no-content", "/newer.json"}),
         "0.6.0",
         "",
         {"/broken.json", "/no-content", "/newer.json"}},
        {"the first answer decides",
         endpoints({"/newer.json", "/updates/{{target}}/{{arch}}/{{current_version}}"}),
         "0.6.0",
         "",
         {"/newer.json"}},
        {"all failing",
         endpoints({"/broken.json", "/absent.json"}),
         "",
         "/absent.json: answered 404 Not Found",
         {"/broken.json", "/absent.json"}},
        // A target the page chooses stays one segment of the path.
        {"target with slashes",
         endpoints({"/updates/{{target}}/{{arch}}/{{current_version}}"}),
         "",
         "answered 404",
         {"/updates/..%2F..%2Fx/x86_64/0.5.0"},
         {},
         "../../x"},
        {"target of dots",
         endpoints({"/updates/{{target}}/{{arch}}/{{current_version}}"}),
         "",
         "answered 404",
         {"/updates/%2E%2E/x86_64/0.5.0"},
         {},
         ".."},
        {"target with query and fragment marks",
         endpoints({"/updates/{{target}}?t={{target}}"}),
         "",
         "answered 404",
         {"/updates/a%3Fb%23c%20d%25?t=a%3Fb%23c%20d%25"},
         {},
         "a?b#c d%"},
        {"untrusted certificate",
         endpoints({"/newer.json"}),
         "",
         "certificate",
         {},
         server->other_ca_file()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so asked holds only this case's requests.
        server->clear_requests();
        // An empty public key still lets check run; only downloads are refused, as
        // AnEmptyKeyRefusesEveryDownload shows.
        auto options = shell({{"endpoints", c.endpoints}, {"pubkey", ""}}, c.ca);
        // Every request must carry this header, so the headers the page passes reach each endpoint
        // tried.
        json args = {{"headers", {{"X-Probe", "yes"}}}};
        if (!c.target.empty()) args["target"] = c.target;
        auto out = ts::run_page_calls({{.cmd = "plugin:updater|check", .args = args}}, options);
        ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
        const auto& reply = out.replies[0];
        std::vector<std::string> asked;
        for (const auto& r : server->requests()) {
            asked.push_back(r["path"]);
            EXPECT_EQ(r["headers"].value("X-Probe", ""), "yes");
        }
        EXPECT_EQ(asked, c.asked);
        // Error cases must show both the general message and this case's part. For "all failing"
        // that part names the last endpoint and its status.
        if (!c.error.empty()) {
            auto error = ts::reply_error(reply);
            EXPECT_NE(error.find("no update endpoint gave a valid answer"), std::string::npos)
                << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(ts::reply_error(reply), "");
        auto value = reply["value"];
        // No update, as with the same version or a 204, arrives as a null value rather than an
        // error.
        if (c.version.empty()) {
            EXPECT_TRUE(value.is_null()) << value.dump();
        } else {
            EXPECT_EQ(value["version"], c.version);
        }
    }
}

TEST_F(Updates, CheckAnswersTheWholeRelease) {
    auto out = ts::run_page_calls({{.cmd = "plugin:updater|check"}},
                                  shell({{"endpoints", endpoints({"/newer.json"})}}));
    ASSERT_EQ(out.run.exit_code, 0) << out.run.stderr_text;
    auto value = ts::reply_value(out.replies[0]);
    EXPECT_EQ(value["version"], "0.6.0");
    EXPECT_EQ(value["currentVersion"], "0.5.0");
    EXPECT_EQ(value["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(value["body"], "Fixes");
    EXPECT_EQ(value["rawJson"], json::parse(ts::read_text(server->root() / "newer.json")));
    // rid is the number the later download and install commands name the update by.
    EXPECT_TRUE(value["rid"].is_number_unsigned());
}

// Checks for the target's entry, downloads it with a channel, and notes the outcome.
json check_and_download(const std::string& target, std::uint64_t channel,
                        const std::string& command = "download") {
    // Runs inside the shell's driver. The target picks which platform entry of newer.json is
    // downloaded.
    auto checked = ts::call_page({.cmd = "plugin:updater|check", .args = {{"target", target}}});
    if (!ts::reply_error(checked).empty()) return {{"error", ts::reply_error(checked)}};
    auto rid = checked["value"]["rid"];
    auto reply = ts::call_page({.cmd = "plugin:updater|" + command,
                                .args = {{"rid", rid}, {"onEvent", {{"__channel__", channel}}}}});
    auto events = ts::call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", channel}}});
    return {{"rid", rid},
            {"error", ts::reply_error(reply)},
            {"events", events["value"]["values"]},
            {"closed", events["value"]["closed"]}};
}

TEST_F(Updates, DownloadVerifiesTheSignatureAndFailsClosed) {
    struct Case {
        std::string target;
        std::string error;  // "" when it verifies
    };
    std::vector<Case> cases = {
        {"good", ""},
        {"good-text", ""},
        {"secure-redirect", ""},
        {"flipped", "the update's signature does not match its content"},
        {"truncated", "the update's signature does not match its content"},
        {"wrong-key", "the update was signed with another key than the configured public key"},
        {"wrong-comment", "the update signature's trusted comment does not verify"},
        {"legacy",
         "the update signature uses the legacy (not prehashed) form, which is not supported"},
        {"insecure-redirect", "refused a redirect to http://127.0.0.1:9/x: it leaves https"},
    };
    auto options = shell(
        {{"endpoints", endpoints({"/newer.json"})}, {"pubkey", base64(signer->public_key())}});
    options.driver = [&cases] {
        // Channel numbers start at 100 and rise by one per case, so no case reads another's
        // events.
        std::uint64_t channel = 100;
        for (const auto& c : cases) ts::driver_note(check_and_download(c.target, channel++).dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), cases.size());
    // good, good-text and secure-redirect all end at /installer, so the first event's length and
    // the sum of the progress chunks must equal that file's size.
    auto size = fs::file_size(server->root() / "installer");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        auto note = json::parse(notes[i]);
        auto events = note["events"];
        // The download's work has ended, verified or not: its channel with it.
        EXPECT_EQ(note["closed"], true);
        if (!cases[i].error.empty()) {
            EXPECT_NE(note["error"].get<std::string>().find(cases[i].error), std::string::npos)
                << note["error"];
            // A refused download may have sent Started or Progress events, but never Finished.
            for (const auto& e : events) EXPECT_NE(e["event"], "Finished");
            continue;
        }
        EXPECT_EQ(note["error"], "");
        // Started, then only Progress events, then Finished. At least three events means at least
        // one Progress.
        ASSERT_GE(events.size(), 3u) << events.dump();
        EXPECT_EQ(events.front(),
                  (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
        EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
        std::uint64_t total = 0;
        for (std::size_t k = 1; k + 1 < events.size(); ++k) {
            EXPECT_EQ(events[k]["event"], "Progress");
            total += events[k]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(total, size);
    }
    // Refused files went at once, verified ones with the application.
    EXPECT_TRUE(fs::is_empty(run.folder / "tmp"));
}

TEST_F(Updates, AnEmptyKeyRefusesEveryDownload) {
    auto options = shell({{"endpoints", endpoints({"/newer.json"})}, {"pubkey", ""}});
    // The installer writes its record here if it ever runs, so the file must not exist afterwards.
    options.env["UPDATE_TEST_RECORD"] = (*folder / "never-installed").string();
    options.driver = [] {
        ts::driver_note(check_and_download("good", 1).dump());
        // The second call goes through download_and_install and must be refused the same way.
        ts::driver_note(check_and_download("good", 2, "download_and_install").dump());
        fw::headless::click_menu_item("quit");
    };
    // Cleared before the run, so the check below sees only this run's requests.
    server->clear_requests();
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    for (const auto& line : run.driver_notes()) {
        EXPECT_EQ(json::parse(line)["error"],
                  "the update public key is empty: no update can be verified");
    }
    // Refused before anything was fetched.
    for (const auto& r : server->requests()) EXPECT_NE(r["path"], "/installer");
    EXPECT_FALSE(fs::exists(*folder / "never-installed"));
}

TEST_F(Updates, InstallStartsTheInstallerAndEndsTheApplication) {
    // Install after a separate download, and the combined command, must both end the shell the
    // same way.
    for (std::string command : {"install", "download_and_install"}) {
        SCOPED_TRACE(command);
        auto record = *folder / ("installed-by-" + command);
        auto options =
            shell({{"endpoints", endpoints({"/newer.json"})}, {"pubkey", signer->public_key()}});
        options.env["UPDATE_TEST_RECORD"] = record.string();
        // The driver never clicks quit: the install itself must end the shell with exit code 0.
        options.driver = [command] {
            if (command == "install") {
                auto downloaded = check_and_download("good", 1);
                ts::driver_note(downloaded.dump());
                ts::driver_note(ts::call_page({.cmd = "plugin:updater|install",
                                               .args = {{"rid", downloaded["rid"]}}})
                                    .dump());
            } else {
                ts::driver_note(check_and_download("good", 1, command).dump());
            }
        };
        auto run = ts::run_shell(options);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_TRUE(run.sidecar_pid);
        EXPECT_FALSE(run.sidecar_alive_at_exit);
        EXPECT_TRUE(run.log_has("Sidecar killed successfully")) << run.stderr_text;
        // The installer may write its record after the shell has exited. This polls up to 500 × 10
        // ms, about five seconds.
        for (int i = 0; i < 500 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(record)) << run.stderr_text;
        auto seen = record_of(record);
        // The installer is given the directory of the running test executable as its argument.
        EXPECT_EQ(seen["arg"], fs::canonical("/proc/self/exe").parent_path().string());
        // Both the installer and its folder are readable, writable and runnable by the owner only.
        EXPECT_EQ(seen["mode"], "700");
        EXPECT_EQ(seen["folder_mode"], "700");
        // A session id equal to the pid means the installer leads a session of its own.
        EXPECT_EQ(seen["sid"], seen["pid"]);
        // No socket or pipe above descriptor 2 reached the installer.
        EXPECT_EQ(seen["inherited"], "") << "sockets or pipes of the application";
    }
}

}  // namespace
