#pragma once

// A copy of the project's configuration and icons in a folder of its own, run through the
// generator as the build runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

class GeneratorFixture : public testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() /
                ("orvantine-gen-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::copy(fs::path(ORVANTINE_SOURCE_DIR) / "config", root_ / "config",
                 fs::copy_options::recursive);
        fs::copy(fs::path(ORVANTINE_SOURCE_DIR) / "icons", root_ / "icons");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    nlohmann::json read(const char* file) {
        std::ifstream in(root_ / "config" / file);
        return nlohmann::json::parse(in);
    }
    void write(const char* file, const nlohmann::json& data) {
        std::ofstream(root_ / "config" / file) << data.dump(2);
    }

    // Exit status and everything the generator wrote to its standard streams.
    std::pair<int, std::string> run() {
        std::string cmd = std::string(ORVANTINE_BIN_DIR) + "/orvantine-config-gen --config '" +
                          (root_ / "config").string() + "' --root '" + root_.string() +
                          "' --out '" + (root_ / "out.cpp").string() +
                          "' --window-icon icons/32x32.png --window-icon-size 16"
                          " --tray-image icons/tray-icon.png --tray-image-size 22"
                          " --set identifier=org.example.app --set authors=Someone"
                          " --set description=Text --set update_host=updates.example.org"
                          " --set update_pubkey= 2>&1";
        std::string output;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) output += buf;
        int status = p ? ::pclose(p) : -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    struct Spoilt {
        const char* file;
        std::function<void(nlohmann::json&)> spoil;
        std::vector<std::string> expected;  // each must appear in the generator's message
    };

    // Each file, spoilt in its turn, fails the generator with a message naming every expected part.
    void expect_refused(const std::vector<Spoilt>& cases) {
        for (const auto& c : cases) {
            auto original = read(c.file);
            auto spoilt = original;
            c.spoil(spoilt);
            write(c.file, spoilt);
            auto [code, output] = run();
            EXPECT_EQ(code, 1) << output;
            for (const auto& part : c.expected)
                EXPECT_NE(output.find(part), std::string::npos) << part << " not in: " << output;
            write(c.file, original);
        }
    }

    std::filesystem::path root_;
};
