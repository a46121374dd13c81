/*
 * Runs the context generator on the configuration in the fixture's directory and checks what it
 * produces. A good configuration yields out.cpp containing the expected literals. Spoilt
 * configurations, or an icon of the wrong size, must make it fail with a message naming the file
 * and the key at fault.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/generator_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using Generator = GeneratorFixture;

TEST_F(Generator, WritesTheLiteralsOfAGoodConfiguration) {
    // run gives the generator's exit code and its output text.
    auto [code, output] = run();
    ASSERT_EQ(code, 0) << output;
    std::ifstream in(root_ / "out.cpp");
    // Reads the whole generated source into one string.
    std::string source((std::istreambuf_iterator<char>(in)), {});
    // The quoted identifier, the updater endpoint template and the window icon pixel table must
    // all appear in the generated source.
    EXPECT_NE(source.find("\"org.example.app\""), std::string::npos);
    EXPECT_NE(
        source.find("https://updates.example.org/updates/{{target}}/{{arch}}/{{current_version}}"),
        std::string::npos);
    EXPECT_NE(source.find("kWindowIconPixels"), std::string::npos);
}

TEST_F(Generator, BadConfigurationNamesTheFileAndTheKey) {
    // Each case edits one configuration file and lists texts the refusal must contain. Those are
    // the file's path and the key, written as an indexed or dotted path when nested, such as
    // "windows[0]" or "trayIcon.tooltip". Unknown keys such as "minWidht", "colour" and "updatr"
    // must appear quoted.
    const std::vector<Spoilt> cases = {
        {"app.json",
         [](json& j) { j["windows"][0]["minWidht"] = 900; },
         {"config/app.json", "windows[0]", "\"minWidht\""}},
        {"app.json",
         [](json& j) { j["windows"][0]["width"] = "wide"; },
         {"config/app.json", "\"width\""}},
        {"app.json",
         [](json& j) { j["trayIcon"]["tooltip"] = "${nope}"; },
         {"config/app.json", "trayIcon.tooltip", "nope"}},
        {"app.json",
         [](json& j) { j["trayIcon"]["iconPath"] = "icons/missing.png"; },
         {"config/app.json", "trayIcon.iconPath"}},
        {"identity.json",
         [](json& j) { j["version"] = "0.5"; },
         {"config/identity.json", "version"}},
        {"identity.json",
         [](json& j) { j["colour"] = "blue"; },
         {"config/identity.json", "\"colour\""}},
        {"frontend.json",
         [](json& j) { j["frontendLocation"] = "not a url"; },
         {"config/frontend.json", "frontendLocation"}},
        {"packaging.json",
         [](json& j) { j["icons"][1] = "icons/none.png"; },
         {"config/packaging.json", "icons[1]"}},
        {"plugins.json",
         [](json& j) { j["updater"]["endpoints"][0] = "http://updates.example.org/{{target}}"; },
         {"config/plugins.json", "updater", "endpoints", "https"}},
        {"plugins.json",
         [](json& j) { j["shell"]["open"] = 3; },
         {"config/plugins.json", "shell", "\"open\""}},
        {"plugins.json",
         [](json& j) { j["updatr"] = json::object(); },
         {"config/plugins.json", "\"updatr\""}},
    };
    expect_refused(cases);
}

TEST_F(Generator, IconOfTheWrongSizeIsRefused) {
    // Overwrites the tray icon with another icon file. The run must then exit with code 1 and name
    // the tray icon's path.
    fs::copy_file(root_ / "icons/128x128@2x.png", root_ / "icons/tray-icon.png",
                  fs::copy_options::overwrite_existing);
    auto [code, output] = run();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("icons/tray-icon.png"), std::string::npos) << output;
}

}  // namespace
