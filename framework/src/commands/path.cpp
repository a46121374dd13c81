// The "path" group: POSIX path arithmetic on texts (no file is touched, except by "resolve" for the
// working folder), and the well-known folders of a Linux desktop: the XDG base folders, the user
// folders of user-dirs.dirs, the application's own folders named after its identifier, and the
// executable's folder for resources.

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "commands/groups.h"
#include "framework/value_readers.h"

namespace fw::detail {

namespace {

// A lone "/" is kept, so "/" stays "/" while "a//" becomes "a".
std::string strip_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Works on text alone, with no file system access. It splits on '/', drops empty and "." parts,
// and lets ".." cancel the part before it. Examples: "a/./b/../c/" gives "a/c/", "/../x" gives
// "/x", and "../a/.." gives "..".
std::string normalize(const std::string& path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs while start <= size so the part after the last slash is read. After a trailing
    // slash that part is empty and is skipped.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." following another ".." or an empty list cannot be cancelled. It is kept in a
            // relative path and dropped at the root of an absolute one.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // Everything cancelled, as in "a/..", gives "."; a trailing slash is then added back, so
    // "a/../" gives "./".
    if (out.empty()) out = ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

// Empty parts are skipped and an absolute later part does not start over, so ["a", "/b"] gives
// "a/b". A list of only empty texts gives ".".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize(joined);
}

// Walks from the right, prepending parts until one starts with '/'. ["/a", "b", "/c", "d"] gives
// "/c/d". When no part is absolute, the working folder is put in front, and an empty list gives
// the working folder itself.
Result<std::string> resolve(const std::vector<std::string>& paths) {
    std::string resolved;
    for (auto it = paths.rbegin(); it != paths.rend() && !resolved.starts_with('/'); ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
    }
    if (!resolved.starts_with('/')) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return fail("the working folder is unknown: " + ec.message());
        resolved = cwd.string() + "/" + resolved;
    }
    // Unlike normalize, the result keeps no trailing slash.
    return strip_trailing_slashes(normalize(resolved));
}

// The extension is removed only when the name ends with it and is not equal to it: ("a/b.txt",
// ".txt") gives "b", while ("a/.txt", ".txt") gives ".txt".
std::string basename(const std::string& path, const std::optional<std::string>& ext) {
    std::string p = strip_trailing_slashes(path);
    if (p == "/") return "";
    // When there is no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole text is
    // the name.
    std::string base = p.substr(p.rfind('/') + 1);
    if (ext && !ext->empty() && base != *ext && base.ends_with(*ext))
        base.resize(base.size() - ext->size());
    return base;
}

// "a" gives ".", "/a" gives "/", and "a/b//c" gives "a/b", because doubled slashes before the last
// part are trimmed.
std::string dirname(const std::string& path) {
    if (path.empty()) return ".";
    std::string p = strip_trailing_slashes(path);
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    std::string dir = p.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// ".txt" of "a/b.txt"; none for "a/.profile", "a/b" and "..".
std::string extname(const std::string& path) {
    std::string base = basename(path, std::nullopt);
    // dot < first means the only dots are leading ones, as in ".profile"; an all-dot name such as
    // ".." has no first. "b.tar.gz" gives ".gz".
    auto first = base.find_first_not_of('.');
    auto dot = base.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
    return base.substr(dot);
}

// The well-known folders.

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> xdg_env(const char* name) {
    const char* v = std::getenv(name);
    // A relative value is ignored, so callers fall back as if the variable were unset.
    if (!v || v[0] != '/') return std::nullopt;
    return std::string(v);
}

Result<std::string> home_folder() {
    // Tries HOME, then the password database entry of the real user, each only when it holds an
    // absolute path.
    if (auto home = xdg_env("HOME")) return *home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return std::string(pw->pw_dir);
    return fail("the home folder is unknown");
}

Result<std::string> base_folder(const char* variable, const char* below_home) {
    // Example: with XDG_CACHE_HOME unset and a home of "/home/u", ("XDG_CACHE_HOME", ".cache")
    // gives "/home/u/.cache".
    if (auto v = xdg_env(variable)) return *v;
    auto home = home_folder();
    if (!home) return home;
    return *home + "/" + below_home;
}

// A user folder: its XDG variable, else its line in user-dirs.dirs
// (XDG_DOWNLOAD_DIR="$HOME/Downloads"), else the home folder (the desktop: ~/Desktop).
Result<std::string> user_folder(const std::string& key) {
    // The home folder is looked up first, so this fails when no home is known even if the variable
    // itself is set.
    auto home = home_folder();
    if (!home) return home;
    if (auto v = xdg_env(key.c_str())) return *v;
    auto config = base_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    // A missing file leaves the stream failed, so the loop reads nothing and the fallbacks below
    // apply.
    std::ifstream dirs(*config + "/user-dirs.dirs");
    std::optional<std::string> found;
    // The loop reads to the end, so the last matching line wins.
    for (std::string line; std::getline(dirs, line);) {
        if (!line.starts_with(key + "=\"") || !line.ends_with('"')) continue;
        // Skips the key, '=' and the opening quote, and drops the closing quote: for
        // XDG_MUSIC_DIR="$HOME/Music" the value is $HOME/Music.
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        if (value.starts_with("$HOME")) {
            found = *home + value.substr(5);
        } else if (value.starts_with('/')) {
            found = value;
        }
    }
    if (found) return strip_trailing_slashes(*found);
    return key == "XDG_DESKTOP_DIR" ? *home + "/Desktop" : *home;
}

Result<std::string> executable_folder() {
    std::error_code ec;
    // Relies on the Linux /proc/self/exe link to the running executable.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the executable's folder is unknown: " + ec.message());
    return exe.parent_path().string();
}

// Passes a failed lookup through unchanged.
Result<std::string> below(Result<std::string> folder, const std::string& sub) {
    if (!folder) return folder;
    return *folder + "/" + sub;
}

// The names as_directory accepts; directory_path must map each of them.
constexpr std::array<std::string_view, 23> kDirectories = {
    "appCache",   "appConfig", "appData", "appLocalData", "appLog",   "audio",
    "cache",      "config",    "data",    "desktop",      "document", "download",
    "executable", "font",      "home",    "localData",    "picture",  "public",
    "resource",   "runtime",   "temp",    "template",     "video"};

Result<std::string> as_directory(const nlohmann::json& v) {
    auto text = readers::as_text(v);
    if (!text) return text;
    for (auto name : kDirectories) {
        if (*text == name) return text;
    }
    std::string names;
    // The error lists every accepted name, comma-separated, in the order above.
    for (auto name : kDirectories) names += (names.empty() ? "" : ", ") + std::string(name);
    return fail("expected a folder name (" + names + "), found \"" + *text + "\"");
}

// appData and appLocalData share one folder, as do data and localData. appLog sits under the data
// folder at identifier/logs. "executable" means XDG_BIN_HOME or ~/.local/bin, while "resource"
// means the running executable's folder.
Result<std::string> directory_path(const std::string& name, const std::string& identifier) {
    auto config = [] { return base_folder("XDG_CONFIG_HOME", ".config"); };
    auto data = [] { return base_folder("XDG_DATA_HOME", ".local/share"); };
    auto cache = [] { return base_folder("XDG_CACHE_HOME", ".cache"); };
    if (name == "appCache") return below(cache(), identifier);
    if (name == "appConfig") return below(config(), identifier);
    if (name == "appData" || name == "appLocalData") return below(data(), identifier);
    if (name == "appLog") return below(data(), identifier + "/logs");
    if (name == "audio") return user_folder("XDG_MUSIC_DIR");
    if (name == "cache") return cache();
    if (name == "config") return config();
    if (name == "data" || name == "localData") return data();
    if (name == "desktop") return user_folder("XDG_DESKTOP_DIR");
    if (name == "document") return user_folder("XDG_DOCUMENTS_DIR");
    if (name == "download") return user_folder("XDG_DOWNLOAD_DIR");
    if (name == "executable") return base_folder("XDG_BIN_HOME", ".local/bin");
    if (name == "font") return below(data(), "fonts");
    if (name == "home") return home_folder();
    if (name == "picture") return user_folder("XDG_PICTURES_DIR");
    if (name == "public") return user_folder("XDG_PUBLICSHARE_DIR");
    if (name == "resource") return executable_folder();
    // The runtime folder has no fallback; without an absolute XDG_RUNTIME_DIR the call fails.
    if (name == "runtime") {
        if (auto v = xdg_env("XDG_RUNTIME_DIR")) return *v;
        return fail("the runtime folder is unknown: XDG_RUNTIME_DIR is not set");
    }
    if (name == "temp") {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or relative TMPDIR gives "/tmp".
        return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp");
    }
    if (name == "template") return user_folder("XDG_TEMPLATES_DIR");
    if (name == "video") return user_folder("XDG_VIDEOS_DIR");
    return fail("unknown folder \"" + name + "\"");
}

struct PathArgs {
    std::string path;
};

struct BasenameArgs {
    std::string path;
    std::optional<std::string> ext;
};

struct PathListArgs {
    std::vector<std::string> paths;
};

struct DirectoryArgs {
    std::string directory;
    std::optional<std::string> path;
};

// Wraps a function of one text as a command that runs on RunOn::Runtime and reads its "path"
// argument as text.
CommandSpec path_row(std::string name, std::function<CommandResult(const std::string&)> fn) {
    return command<PathArgs>(std::move(name), RunOn::Runtime,
                             {arg("path", &PathArgs::path, readers::as_text)},
                             [fn](CommandContext&, PathArgs a) { return fn(a.path); });
}

CommandSpec path_list_row(std::string name,
                          std::function<CommandResult(const std::vector<std::string>&)> fn) {
    return command<PathListArgs>(std::move(name), RunOn::Runtime,
                                 {arg("paths", &PathListArgs::paths, readers::as_text_list)},
                                 [fn](CommandContext&, PathListArgs a) { return fn(a.paths); });
}

CommandResult resolve_directory(CommandContext& c, DirectoryArgs a) {
    auto folder = directory_path(a.directory, app_context(c.app).settings.identifier);
    if (!folder) return command_failed(folder.error());
    // Without a path, or with an empty one, the folder is returned unnormalized; otherwise join
    // normalizes the result.
    if (!a.path || a.path->empty()) return *folder;
    return join({*folder, *a.path});
}

}  // namespace

CommandGroup path_commands() {
    return {
        "path",
        {
            command<BasenameArgs>("basename", RunOn::Runtime,
                                  {arg("path", &BasenameArgs::path, readers::as_text),
                                   optional_arg("ext", &BasenameArgs::ext, readers::as_text)},
                                  [](CommandContext&, BasenameArgs a) -> CommandResult {
                                      return basename(a.path, a.ext);
                                  }),
            path_row("dirname", [](const std::string& p) { return dirname(p); }),
            path_row("extname", [](const std::string& p) { return extname(p); }),
            path_row("is_absolute", [](const std::string& p) { return p.starts_with('/'); }),
            path_list_row("join", [](const std::vector<std::string>& p) { return join(p); }),
            path_row("normalize", [](const std::string& p) { return normalize(p); }),
            path_list_row("resolve",
                          [](const std::vector<std::string>& p) -> CommandResult {
                              auto r = resolve(p);
                              if (!r) return command_failed(r.error());
                              return *r;
                          }),
            command<DirectoryArgs>("resolve_directory", RunOn::Runtime,
                                   {arg("directory", &DirectoryArgs::directory, as_directory),
                                    optional_arg("path", &DirectoryArgs::path, readers::as_text)},
                                   resolve_directory),
        }};
}

}  // namespace fw::detail
