// The configuration generator: reads config/*.json and the icons, checks them with the
// framework's readers, and writes the C++ source that holds them as literals.
//
//   orvantine-config-gen --config DIR --root DIR --out FILE
//       --window-icon PATH --window-icon-size N --tray-image PATH --tray-image-size N
//       [--set NAME=VALUE]...
//
// A fault ends it with status 1 and a message naming the file and the key.

#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "config_files.h"
#include "emit.h"
#include "png_image.h"

namespace {

using namespace orvantine::gen;

Image icon(const std::filesystem::path& root, const std::string& path, const std::string& size) {
    auto n = static_cast<std::uint32_t>(std::stoul(size));
    try {
        return reduce_to(read_png(root / path), n, n);
    } catch (const std::exception& e) {
        throw ConfigError(path + ": " + e.what());
    }
}

int run(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    BuildSettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--set") {
            auto eq = value.find('=');
            if (eq == std::string::npos) throw std::invalid_argument("--set takes NAME=VALUE");
            settings[value.substr(0, eq)] = value.substr(eq + 1);
        } else {
            opts[key] = value;
        }
    }
    for (const char* need : {"--config", "--root", "--out", "--window-icon", "--window-icon-size",
                             "--tray-image", "--tray-image-size"}) {
        if (!opts.contains(need)) throw std::invalid_argument(std::string("missing ") + need);
    }
    std::filesystem::path root = opts["--root"];
    auto data = read_config(opts["--config"], root, settings);
    auto window_icon = icon(root, opts["--window-icon"], opts["--window-icon-size"]);
    auto tray_image = icon(root, opts["--tray-image"], opts["--tray-image-size"]);
    auto source = emit_source(data, window_icon, tray_image);

    std::filesystem::path out = opts["--out"];
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << source;
    if (!file.flush()) throw std::runtime_error("cannot write " + out.string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "orvantine-config-gen: error: " << e.what() << "\n";
        return 1;
    }
}
