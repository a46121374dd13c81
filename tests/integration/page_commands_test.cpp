// The framework's command groups as a page in the window "main" calls them, on the headless
// backend: what each answers, what it changes, and how it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/headless.h"
#include "support/page_calls.h"

namespace ts = testing_support;
using nlohmann::json;

namespace {

// A call and what it answers: its value, or its error as "kind: message". "$RUN" in either stands
// for the run's folder (the home, data and cache folders lie there).
struct Case {
    // The call to make. When `error` is empty the reply must succeed with `value`; otherwise it
    // must fail with `error` in the "kind: message" form that outcome() produces.
    ts::PageCallCase call;
    json value;
    std::string error;
};

// Replaces each "$RUN" (4 characters) with the run's folder path.
std::string with_run(std::string text, const std::string& run) {
    for (auto at = text.find("$RUN"); at != std::string::npos; at = text.find("$RUN", at))
        text.replace(at, 4, run);
    return text;
}

// Substitutes in the dumped text and parses it again, so "$RUN" is replaced inside strings at any
// depth of the value.
json with_run(const json& value, const std::string& run) {
    return json::parse(with_run(value.dump(), run));
}

// Reduces a reply to "ok", "no reply" or "kind: message", the same form that Case::error is
// written in.
std::string outcome(const json& reply) {
    if (!reply.is_object()) return "no reply";
    if (reply["ok"].get<bool>()) return "ok";
    return reply["error"]["kind"].get<std::string>() + ": " +
           reply["error"]["message"].get<std::string>();
}

// Each case either expects "ok" with an exact value, or an exact error text. The size check comes
// first because the loop indexes both vectors.
void expect_replies(const std::vector<Case>& cases, const std::vector<json>& replies,
                    const std::string& run) {
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.call.cmd + " " + c.call.args.dump());
        // An empty error string means the call must succeed.
        if (c.error.empty()) {
            ASSERT_EQ(outcome(replies[i]), "ok") << replies[i].dump();
            EXPECT_EQ(replies[i]["value"], with_run(c.value, run));
        } else {
            EXPECT_EQ(outcome(replies[i]), with_run(c.error, run));
        }
    }
}

// Runs the shell, makes the calls once the window is shown and focused (so the window's state is
// settled), and checks each reply.
ts::ShellRun check_calls(const std::vector<Case>& cases, ts::ShellOptions options = {}) {
    // The driver copies the cases and runs them inside the shell once its window is ready.
    options.driver = [cases] {
        // The shell shows, then focuses the window once its server answers.
        fw::headless::wait_for(
            [] {
                auto w = fw::headless::window("main");
                return w && w->visible && w->focused;
            },
            std::chrono::seconds(20));
        // Each reply is kept as one driver note, in call order. Quitting afterwards lets run_shell
        // return.
        for (const auto& c : cases) ts::driver_note(ts::call_page(c.call).dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    // EXPECT rather than ASSERT, so the replies are still checked and reported when the exit code
    // is wrong.
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::vector<json> replies;
    for (const auto& line : run.driver_notes()) replies.push_back(json::parse(line));
    // Pads missing replies with null, which outcome() reports as "no reply", so expect_replies'
    // size check passes and each case fails on its own.
    replies.resize(cases.size());
    expect_replies(cases, replies, run.folder.string());
    return run;
}

// Reads the whole file as raw bytes into a JSON array of numbers, the form that the image "bytes"
// argument takes.
json file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return json(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// An ICO file with one 2×1 32-bit bitmap entry; with `alpha` false its alpha bytes are zero and
// the AND mask makes the second pixel transparent.
json bitmap_ico(bool alpha) {
    std::vector<std::uint8_t> dib = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    // Pads the bitmap header out to 40 bytes with zeros.
    dib.resize(40, 0);
    // With `alpha` the pixels carry 0x80 alpha; without it they carry 0, and the AND mask alone
    // decides transparency.
    std::uint8_t a = alpha ? 0x80 : 0;
    // BGRA, bottom row first: blue, then red.
    dib.insert(dib.end(), {0xff, 0x00, 0x00, a, 0x00, 0x00, 0xff, a});
    // Padded to 4 bytes, so the bitmap data comes to 40 + 8 + 4 = 52 bytes.
    dib.insert(dib.end(), {0x40, 0, 0, 0});  // AND mask row: the second pixel
    // The directory entry takes the bitmap's size from dib.size(), which stays within one byte
    // here. The bitmap then follows the entry.
    std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 1, 0, 0, 1, 0, 32, 0};
    ico.insert(ico.end(), {static_cast<std::uint8_t>(dib.size()), 0, 0, 0, 22, 0, 0, 0});
    ico.insert(ico.end(), dib.begin(), dib.end());
    // The expected reads convert BGRA to RGBA: blue becomes (0,0,255,a) and red becomes
    // (255,0,0,a). Without alpha the first pixel comes back opaque at 255 and the masked second
    // pixel at 0.
    return json(ico);
}

// Identity queries answer fixed values. The app listener accepts only "exitRequested", and an
// argument the command does not take, such as "label" on name, is refused.
TEST(PageCommands, AppTellsWhoItIs) {
    check_calls({
        {{.cmd = "plugin:app|name"}, "Orvantine"},
        {{.cmd = "plugin:app|version"}, "0.5.0"},
        {{.cmd = "plugin:app|identifier"}, "com.orvantine.desk"},
        {{.cmd = "plugin:app|framework_version"}, "0.5.0"},
        // A build tree is no installed package.
        {{.cmd = "plugin:app|bundle_type"}, nullptr},
        {{.cmd = "plugin:app|register_listener",
          .args = {{"event", "exitRequested"}, {"handler", {{"__channel__", 1}}}}},
         nullptr},
        {{.cmd = "plugin:app|remove_listener",
          .args = {{"event", "exitRequested"}, {"channelId", 1}}},
         nullptr},
        {{.cmd = "plugin:app|register_listener",
          .args = {{"event", "resumed"}, {"handler", {{"__channel__", 1}}}}},
         {},
         "bad_arguments: invalid argument \"event\": expected an application event "
         "(\"exitRequested\"), found \"resumed\""},
        {{.cmd = "plugin:app|name", .args = {{"label", "main"}}},
         {},
         "bad_arguments: unknown argument \"label\""},
    });
}

// POSIX-style edge cases, for example: "/" has an empty basename; an ext equal to the whole name
// ".txt" is not stripped; "a/b//" has dirname "a"; join skips "" and folds "b/", "../c" and "d"
// into "/a/c/d"; resolve restarts at the last absolute path "/z" and drops the trailing slash.
TEST(PageCommands, PathArithmeticIsPosix) {
    // Builds a path-plugin call from a command suffix and its arguments.
    auto path = [](std::string cmd, json args) {
        return ts::PageCallCase{.cmd = "plugin:path|" + cmd, .args = std::move(args)};
    };
    // Calls that take one "path" string.
    auto one = [&](std::string cmd, std::string p) { return path(std::move(cmd), {{"path", p}}); };
    // Calls that take a "paths" array.
    auto list = [&](std::string cmd, json paths) {
        return path(std::move(cmd), {{"paths", std::move(paths)}});
    };
    check_calls({
        {one("basename", "/a/b/c.txt"), "c.txt"},
        {one("basename", "/a/b/"), "b"},
        {one("basename", "/"), ""},
        {path("basename", {{"path", "/a/c.txt"}, {"ext", ".txt"}}), "c"},
        {path("basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}), ".txt"},
        {one("dirname", "/a/b/c"), "/a/b"},
        {one("dirname", "/a"), "/"},
        {one("dirname", "a"), "."},
        {one("dirname", "a/b//"), "a"},
        {one("dirname", ""), "."},
        {one("extname", "a/b.tar.gz"), ".gz"},
        {one("extname", "a/.profile"), ""},
        {one("extname", "a/b."), "."},
        {one("extname", "a/b"), ""},
        {one("is_absolute", "/a"), true},
        {one("is_absolute", "a/b"), false},
        {list("join", {"/a", "b/", "../c", "", "d"}), "/a/c/d"},
        {list("join", json::array()), "."},
        {list("join", {"a", ".."}), "."},
        {one("normalize", "/a//b/./c/../d/"), "/a/b/d/"},
        {one("normalize", "../a/../../b"), "../../b"},
        {one("normalize", "/../a"), "/a"},
        {one("normalize", ""), "."},
        {list("resolve", {"/x", "y", "/z", "w/"}), "/z/w"},
        // The child's working folder is the run's folder.
        {list("resolve", {"a", "../b"}), "$RUN/b"},
        {list("join", {"a", 1}),
         {},
         "bad_arguments: invalid argument \"paths\": expected an array of strings, found number"},
        {path("normalize", json::object()), {}, "bad_arguments: missing argument \"path\""},
    });
}

// Folder lookup order as the cases show it: an environment variable that is set wins (music,
// temp), then user-dirs.dirs (download, video), then a default under home or data. The runtime
// folder has no fallback and fails when XDG_RUNTIME_DIR is unset.
TEST(PageCommands, PathResolvesTheDesktopFolders) {
    // Builds a resolve_directory call, with an optional sub-path joined onto the folder.
    auto dir = [](std::string name, std::optional<std::string> sub = std::nullopt) {
        json args = {{"directory", name}};
        if (sub) args["path"] = *sub;
        return ts::PageCallCase{.cmd = "plugin:path|resolve_directory", .args = args};
    };
    ts::ShellOptions options;
    // A nullopt value removes the variable from the child's environment, so the fallbacks are
    // exercised rather than the test machine's settings.
    options.env = {{"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_BIN_HOME", std::nullopt},
                   {"XDG_RUNTIME_DIR", std::nullopt},
                   {"XDG_MUSIC_DIR", "/srv/music"},
                   {"XDG_DOWNLOAD_DIR", std::nullopt},
                   {"XDG_VIDEOS_DIR", std::nullopt},
                   {"XDG_DOCUMENTS_DIR", std::nullopt},
                   {"XDG_DESKTOP_DIR", std::nullopt},
                   {"TMPDIR", "/scratch"}};
    // Writes user-dirs.dirs under the run's home before the shell starts. "$HOME/Fetched" becomes
    // "$RUN/home/Fetched", and the trailing slash on "/media/films/" is dropped in the answer.
    options.prepare = [](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder / "home/.config");
        std::ofstream(folder / "home/.config/user-dirs.dirs")
            << "# written by xdg-user-dirs-update\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
               "XDG_VIDEOS_DIR=\"/media/films/\"\n";
    };
    // The sub-path is normalized after joining, so "../x" under appCache lands in "$RUN/cache/x".
    check_calls(
        {
            {dir("home"), "$RUN/home"},
            {dir("config"), "$RUN/home/.config"},
            {dir("data"), "$RUN/data"},
            {dir("localData"), "$RUN/data"},
            {dir("cache"), "$RUN/cache"},
            {dir("executable"), "$RUN/home/.local/bin"},
            {dir("font"), "$RUN/data/fonts"},
            {dir("temp"), "/scratch"},
            {dir("appConfig"), "$RUN/home/.config/com.orvantine.desk"},
            {dir("appData", "db/main.db"), "$RUN/data/com.orvantine.desk/db/main.db"},
            {dir("appLocalData"), "$RUN/data/com.orvantine.desk"},
            {dir("appCache", "../x"), "$RUN/cache/x"},
            {dir("appLog"), "$RUN/data/com.orvantine.desk/logs"},
            {dir("audio"), "/srv/music"},
            {dir("download"), "$RUN/home/Fetched"},
            {dir("video"), "/media/films"},
            {dir("document"), "$RUN/home"},
            {dir("desktop"), "$RUN/home/Desktop"},
            {dir("resource"), ORVANTINE_BIN_DIR},
            {dir("runtime"),
             {},
             "failed: the runtime folder is unknown: XDG_RUNTIME_DIR is not set"},
            {ts::PageCallCase{.cmd = "plugin:path|resolve_directory", .args = {{"directory", 3}}},
             {},
             "bad_arguments: invalid argument \"directory\": expected a string, found number"},
        },
        options);
}

// Only the ends of the message are checked, leaving the list of accepted names between them free
// to change.
TEST(PageCommands, PathRefusesAnUnknownFolder) {
    auto out = ts::run_page_calls(
        {{.cmd = "plugin:path|resolve_directory", .args = {{"directory", "music"}}}});
    auto error = ts::reply_error(out.replies[0]);
    // The message must open with the fixed prefix that introduces the list of accepted folder
    // names.
    EXPECT_TRUE(error.starts_with("invalid argument \"directory\": expected a folder name ("))
        << error;
    EXPECT_TRUE(error.ends_with("), found \"music\"")) << error;
}

// Each successful image call takes the next resource id in order, 1 through 6. After
// resources|close, rid 1 no longer exists. Sizes are bounded at 16384 pixels a side and 256 MiB,
// so a width of 20000 is refused.
TEST(PageCommands, ImagesFromPixelsAndFiles) {
    const std::string icons = std::string(ORVANTINE_SOURCE_DIR) + "/icons/";
    auto img = [](std::string cmd, json args) {
        return ts::PageCallCase{.cmd = "plugin:image|" + cmd, .args = std::move(args)};
    };
    auto size = [](std::uint32_t w, std::uint32_t h) { return json{{"width", w}, {"height", h}}; };
    check_calls({
        // Resource ids count from 1 in each run.
        {img("new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}}), 1},
        {img("size", {{"rid", 1}}), size(2, 1)},
        {img("rgba", {{"rid", 1}}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {img("from_path", {{"path", icons + "32x32.png"}}), 2},
        {img("size", {{"rid", 2}}), size(32, 32)},
        // The largest entry of the ICO file is a PNG of 256×256.
        {img("from_path", {{"path", icons + "icon.ico"}}), 3},
        {img("size", {{"rid", 3}}), size(256, 256)},
        {img("from_bytes", {{"bytes", file_bytes(icons + "tray-icon.png")}}), 4},
        {img("from_bytes", {{"bytes", bitmap_ico(true)}}), 5},
        {img("rgba", {{"rid", 5}}), {0, 0, 255, 0x80, 255, 0, 0, 0x80}},
        {img("from_bytes", {{"bytes", bitmap_ico(false)}}), 6},
        {img("rgba", {{"rid", 6}}), {0, 0, 255, 255, 255, 0, 0, 0}},
        {img("new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}),
         {},
         "bad_arguments: invalid argument \"rgba\": a 1x1 image needs 4 bytes of RGBA, found 3"},
        {img("new", {{"rgba", json::array()}, {"width", 0}, {"height", 1}}),
         {},
         "bad_arguments: an image needs a width and a height above 0"},
        {img("new", {{"rgba", json::array()}, {"width", 20000}, {"height", 1}}),
         {},
         "bad_arguments: an image of 20000x1 pixels is too large (at most 16384 pixels a side "
         "and 256 MiB)"},
        {img("from_bytes", {{"bytes", {1, 2, 3}}}),
         {},
         "failed: unknown image format: only PNG and ICO are read"},
        {img("from_bytes", {{"bytes", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}}}),
         {},
         "failed: not a readable PNG: read beyond end of data"},
        {img("from_path", {{"path", "/nonexistent.png"}}),
         {},
         "failed: the image /nonexistent.png cannot be read"},
        {img("size", {{"rid", 99}}), {}, "failed: resource 99 does not exist"},
        {ts::PageCallCase{.cmd = "plugin:resources|close", .args = {{"rid", 1}}}, nullptr},
        {img("size", {{"rid", 1}}), {}, "failed: resource 1 does not exist"},
    });
}

// A resource made by page-1 no longer exists once that page ends, even when a different page asks
// for the same rid.
TEST(PageCommands, ImagesGoWithTheirPage) {
    ts::ShellOptions options;
    options.driver = [] {
        ts::wait_main_shown();
        ts::call_page({.cmd = "plugin:image|new",
                       .args = {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}},
                       .page_id = "page-1"});
        // Ending page-1 before the size call is what this test depends on.
        fw::headless::end_page("page-1");
        // The size call is made from page-2 and asks for the rid that page-1 created.
        ts::driver_note(
            ts::call_page({.cmd = "plugin:image|size", .args = {{"rid", 1}}, .page_id = "page-2"})
                .dump());
        fw::headless::click_menu_item("quit");
    };
    auto run = ts::run_shell(options);
    ASSERT_EQ(run.driver_notes().size(), 1u);
    // The reply must be a failure naming resource 1 as missing.
    EXPECT_EQ(outcome(json::parse(run.driver_notes()[0])), "failed: resource 1 does not exist");
}

// The monitors are laid side by side at y = 0, each starting at index * kMonitorWidth. Names count
// from 1, and the work area is 40 pixels shorter than the full 1080.
json monitor(int index) {
    // Index 1 starts at kMonitorWidth, so the point (2000, 10) below is expected on the second
    // monitor.
    int x = index * static_cast<int>(fw::headless::kMonitorWidth);
    return {{"name", "HEADLESS-" + std::to_string(index + 1)},
            {"position", {{"x", x}, {"y", 0}}},
            {"size", {{"width", 1920}, {"height", 1080}}},
            {"workArea",
             {{"position", {{"x", x}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
            {"scaleFactor", 1.0}};
}

// Queries against the settled "main" window. A point on no monitor, such as x = -1 or x = 1e300,
// answers null rather than an error, while a missing "y" is refused as a bad argument.
TEST(PageCommands, WindowReadsItsWindow) {
    // Builds a window-plugin call, with no arguments by default.
    auto win = [](std::string cmd, json args = json::object()) {
        return ts::PageCallCase{.cmd = "plugin:window|" + cmd, .args = std::move(args)};
    };
    // Position and size that the window and webview queries below expect.
    const json position = {{"x", 320}, {"y", 140}};
    const json size = {{"width", 1280}, {"height", 800}};
    check_calls({
        {win("title"), "Orvantine"},
        {win("title", {{"label", "main"}}), "Orvantine"},
        {win("inner_size"), size},
        {win("outer_size"), size},
        {win("inner_position"), position},
        {win("outer_position"), position},
        {win("scale_factor"), 1.0},
        {win("theme"), "light"},
        {win("is_visible"), true},
        {win("is_focused"), true},
        {win("is_maximized"), false},
        {win("is_minimized"), false},
        {win("is_fullscreen"), false},
        {win("is_decorated"), true},
        {win("is_resizable"), true},
        {win("is_maximizable"), true},
        {win("is_minimizable"), true},
        {win("is_closable"), true},
        {win("is_enabled"), true},
        {win("is_always_on_top"), false},
        {win("get_all_windows"), {"main"}},
        {win("available_monitors"), {monitor(0), monitor(1)}},
        {win("current_monitor"), monitor(0)},
        {win("primary_monitor"), monitor(0)},
        {win("monitor_from_point", {{"x", 2000}, {"y", 10}}), monitor(1)},
        {win("monitor_from_point", {{"x", -1}, {"y", 10}}), nullptr},
        {win("monitor_from_point", {{"x", 1e300}, {"y", 10}}), nullptr},
        {win("cursor_position"), {{"x", 10}, {"y", 20}}},
        {win("title", {{"label", "other"}}), {}, "failed: window not found: other"},
        {win("monitor_from_point", {{"x", 1}}), {}, "bad_arguments: missing argument \"y\""},
        {ts::PageCallCase{.cmd = "plugin:webview|get_all_webviews"},
         {{{"label", "main"}, {"windowLabel", "main"}}}},
        {ts::PageCallCase{.cmd = "plugin:webview|webview_size"}, size},
        {ts::PageCallCase{.cmd = "plugin:webview|webview_position", .args = {{"label", "main"}}},
         {{"x", 0}, {"y", 0}}},
        {ts::PageCallCase{.cmd = "plugin:webview|webview_size", .args = {{"label", "gone"}}},
         {},
         "failed: window not found: gone"},
    });
}

// Each change is read back through its query. set_focus also clears the minimized state.
TEST(PageCommands, WindowChangesItsWindow) {
    auto win = [](std::string cmd, json args = json::object()) {
        return ts::PageCallCase{.cmd = "plugin:window|" + cmd, .args = std::move(args)};
    };
    // The run is kept so that its recorded operation names can be checked after the replies.
    auto run = check_calls({
        {win("set_title", {{"value", "Inbox"}}), nullptr},
        {win("title"), "Inbox"},
        {win("set_title", {{"value", 5}}),
         {},
         "bad_arguments: invalid argument \"value\": expected a string, found number"},
        {win("maximize"), nullptr},
        {win("is_maximized"), true},
        {win("internal_toggle_maximize"), nullptr},
        {win("is_maximized"), false},
        {win("internal_toggle_maximize"), nullptr},
        {win("unmaximize"), nullptr},
        {win("is_maximized"), false},
        {win("minimize"), nullptr},
        {win("is_minimized"), true},
        {win("set_focus"), nullptr},
        {win("is_minimized"), false},
        {win("hide"), nullptr},
        {win("is_visible"), false},
        {win("show"), nullptr},
        // A close request: the shell keeps "main" and hides it.
        {win("close"), nullptr},
        {win("is_visible"), false},
        {win("get_all_windows"), {"main"}},
        {ts::PageCallCase{.cmd = "plugin:webview|internal_toggle_devtools"}, nullptr},
        {win("set_focus", {{"label", "other"}}), {}, "failed: window not found: other"},
    });
    // Only the operations from "title main" onward are compared, so anything recorded before the
    // calls start is left out.
    auto ops = run.operation_names();
    // "title main" is the first recorded operation this test expects, so the comparison starts
    // there.
    auto from = std::find(ops.begin(), ops.end(), "title main");
    // The two toggles give unmaximize then maximize, and close is recorded as a hide. Reads, the
    // refused set_title and set_focus on "other" add nothing.
    EXPECT_EQ(
        std::vector<std::string>(from, ops.end()),
        (std::vector<std::string>{"title main", "maximize main", "unmaximize main", "maximize main",
                                  "unmaximize main", "minimize main", "focus main", "hide main",
                                  "show main", "hide main", "devtools main"}));
}

}  // namespace
