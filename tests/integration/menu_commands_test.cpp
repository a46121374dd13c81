// The "menu" commands on the headless backend: menus built from item descriptions, read and
// changed through the resource table, shown as a window's bar or a popup, and clicks that reach
// the page's channel and the application's menu listeners (the shell's tray handler among them).
// Resource ids are handed out from 1 in each run, so the tables can name them.

#include <gtest/gtest.h>

#include "framework/headless.h"
#include "support/command_steps.h"

namespace ts = testing_support;
using nlohmann::json;
using ts::matches;
using ts::Step;

namespace {

// As the steps below use it, each Step holds a command, its arguments, the expected reply (or
// nullptr), and, for refusals, the expected message and error kind. Every command is sent under
// the "menu" plugin.
void run_steps(const std::vector<Step>& steps) { ts::run_steps("menu", steps); }

// One item of each kind the tests need: a plain item with an accelerator, a separator, a checked
// check item, a submenu holding one disabled item, and the predefined copy item. The accelerator
// written as "cmdorctrl+s" is read back as "Ctrl+S".
const json kFile = {{"id", "top"},
                    {"items",
                     {{{"id", "save"}, {"text", "Save"}, {"accelerator", "cmdorctrl+s"}},
                      {{"kind", "separator"}},
                      {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                      {{"kind", "submenu"},
                       {"id", "more"},
                       {"text", "More"},
                       {"items", {{{"id", "deep"}, {"text", "Deep"}, {"enabled", false}}}}},
                      {{"kind", "predefined"}, {"item", "copy"}}}}};

// The menu is handle 1, and the first listing gives the five items handles 2 to 6. In the submenu
// (5), appending z to [deep], prepending a and inserting a separator at 1 gives [a, separator,
// deep, z], where deep keeps handle 7. remove_at 0 replies with the removed a. After the submenu
// listing hands out 8 to 10, the new icon item gets handle 11. set_icon with nullptr is accepted,
// and the same item, 11, is then found in both menus.
TEST(MenuCommands, BuildReadAndChangeItems) {
    run_steps({
        {"new", kFile, {{"rid", 1}, {"kind", "menu"}, {"id", "top"}}},
        // Listing hands out handles: 2 to 6 in order.
        {"items",
         {{"rid", 1}},
         {{{"rid", 2},
           {"kind", "item"},
           {"id", "save"},
           {"text", "Save"},
           {"enabled", true},
           {"accelerator", "Ctrl+S"}},
          {{"rid", 3}, {"kind", "separator"}},
          {{"rid", 4}, {"kind", "check"}, {"id", "wrap"}, {"checked", true}},
          {{"rid", 5}, {"kind", "submenu"}, {"text", "More"}},
          {{"rid", 6},
           {"kind", "predefined"},
           {"item", "copy"},
           {"text", "Copy"},
           {"accelerator", "Ctrl+C"}}}},
        // Found at any depth; a second look gives the same handle.
        {"get", {{"rid", 1}, {"id", "deep"}}, {{"rid", 7}, {"text", "Deep"}, {"enabled", false}}},
        {"get", {{"rid", 1}, {"id", "deep"}}, {{"rid", 7}}},
        {"get", {{"rid", 1}, {"id", "nothing"}}, nullptr},
        {"set_text", {{"rid", 2}, {"text", "Save As"}}},
        {"text", {{"rid", 2}}, "Save As"},
        {"set_checked", {{"rid", 4}, {"checked", false}}},
        {"is_checked", {{"rid", 4}}, false},
        {"set_enabled", {{"rid", 5}, {"enabled", false}}},
        {"is_enabled", {{"rid", 5}}, false},
        {"set_accelerator", {{"rid", 2}, {"accelerator", "Alt+Shift+F4"}}},
        {"get", {{"rid", 1}, {"id", "save"}}, {{"accelerator", "Alt+Shift+F4"}}},
        {"set_accelerator", {{"rid", 2}, {"accelerator", nullptr}}},
        {"get", {{"rid", 1}, {"id", "save"}}, {{"text", "Save As"}}},
        // Into the submenu, at each end and in the middle.
        {"append", {{"rid", 5}, {"items", {{"id", "z"}, {"text", "Z"}}}}},
        {"prepend", {{"rid", 5}, {"items", json::array({{{"id", "a"}, {"text", "A"}}})}}},
        {"insert", {{"rid", 5}, {"position", 1}, {"items", {{"kind", "separator"}}}}},
        {"items",
         {{"rid", 5}},
         {{{"id", "a"}}, {{"kind", "separator"}}, {{"id", "deep"}, {"rid", 7}}, {{"id", "z"}}}},
        {"remove_at", {{"rid", 5}, {"position", 0}}, {{"id", "a"}}},
        {"remove", {{"rid", 5}, {"item", 7}}},
        {"items", {{"rid", 5}}, {{{"kind", "separator"}}, {{"id", "z"}}}},
        // An item the page made on its own goes in by its handle, in two menus at once.
        {"new",
         {{"kind", "icon"},
          {"id", "pic"},
          {"text", "Picture"},
          {"icon", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}}},
         {{"kind", "icon"}, {"id", "pic"}}},
        {"append", {{"rid", 1}, {"items", {{"rid", 11}}}}},
        {"append", {{"rid", 5}, {"items", {{"rid", 11}}}}},
        {"set_icon", {{"rid", 11}, {"icon", nullptr}}},
        {"get", {{"rid", 5}, {"id", "pic"}}, {{"rid", 11}, {"text", "Picture"}}},
        // Closing an item's handle leaves the item in its menus.
        {"plugin:resources|close", {{"rid", 11}}},
        {"get", {{"rid", 1}, {"id", "pic"}}, {{"id", "pic"}}},
        {"create_default", json::object(), {{"kind", "menu"}}},
    });
}

// Each refusal is checked for both its exact message and its error kind. Menu 5 is the submenu
// from kFile and holds only deep, so positions 1 and 3 are past its end. Handle 2 is the plain
// "save" item, so it cannot be removed from 5. A 2x1 image needs 2 times 1 times 4 = 8 rgba bytes,
// while 4 are given.
TEST(MenuCommands, RefusesWhatIsWrongNamingIt) {
    const std::string bad = "bad_arguments";
    const std::string failed = "failed";
    run_steps({
        {"new", kFile, {{"rid", 1}}},
        // Handles 2 to 6, as above.
        {"items",
         {{"rid", 1}},
         json::array({{{"rid", 2}}, {{"rid", 3}}, {{"rid", 4}}, {{"rid", 5}}, {{"rid", 6}}})},
        // Bad ids and the wrong kind of resource.
        {"items", {{"rid", 99}}, nullptr, "resource 99 does not exist", failed},
        {"append",
         {{"rid", 2}, {"items", {{"text", "x"}}}},
         nullptr,
         "resource 2 is a menu item of kind \"item\", not a menu or submenu",
         failed},
        {"text",
         {{"rid", 3}},
         nullptr,
         "resource 3 is a menu item of kind \"separator\", which has no text",
         failed},
        {"text", {{"rid", 1}}, nullptr, "resource 1 is a menu, which has no text", failed},
        {"is_checked",
         {{"rid", 2}},
         nullptr,
         "resource 2 is a menu item of kind \"item\", which has no check state",
         failed},
        {"set_icon",
         {{"rid", 2}, {"icon", nullptr}},
         nullptr,
         "resource 2 is a menu item of kind \"item\", which has no icon",
         failed},
        {"set_as_window_menu",
         {{"rid", 5}},
         nullptr,
         "resource 5 is a menu item of kind \"submenu\", not a menu",
         failed},
        {"set_as_window_menu",
         {{"rid", 1}, {"window", "nope"}},
         nullptr,
         "window not found: nope",
         failed},
        {"remove", {{"rid", 1}, {"item", 7}}, nullptr, "resource 7 does not exist", failed},
        {"remove", {{"rid", 5}, {"item", 2}}, nullptr, "menu item 2 is not in menu 5", failed},
        {"remove_at",
         {{"rid", 5}, {"position", 1}},
         nullptr,
         "position 1 is past the end of menu 5, which has 1 items",
         failed},
        {"insert",
         {{"rid", 5}, {"position", 3}, {"items", {{"kind", "separator"}}}},
         nullptr,
         "position 3 is past the end of menu 5, which has 1 items",
         failed},
        {"append",
         {{"rid", 5}, {"items", {{"rid", 5}}}},
         nullptr,
         "a submenu cannot hold itself",
         bad},
        {"append",
         {{"rid", 5}, {"items", {{"rid", 1}}}},
         nullptr,
         "resource 1 is a menu, which cannot be an item of another",
         bad},
        // Bad item descriptions, named by their place.
        {"new",
         {{"items", {{{"text", "a"}}, {{"text", "b"}, {"colour", "red"}}}}},
         nullptr,
         "invalid argument \"items\": items[1]: unknown member \"colour\"",
         bad},
        {"new",
         {{"items", {{{"kind", "submenu"}, {"text", "S"}, {"items", {{{"id", "x"}}}}}}}},
         nullptr,
         "items[0].items[0]: an item of kind \"item\" needs \"text\"",
         bad},
        {"new",
         {{"items", {{{"kind", "radio"}, {"text", "r"}}}}},
         nullptr,
         "items[0]: unknown item kind \"radio\" (expected submenu, item, check, icon, separator "
         "or predefined)",
         bad},
        {"new",
         {{"items", {{{"text", "t"}, {"checked", true}}}}},
         nullptr,
         "items[0]: \"checked\" does not apply to an item of kind \"item\"",
         bad},
        {"new",
         {{"items", {{{"kind", "predefined"}, {"item", "print"}}}}},
         nullptr,
         "items[0]: unknown predefined item \"print\" (expected one of separator, copy, cut, "
         "paste, select_all, undo, redo, minimize, maximize, fullscreen, hide, close_window, "
         "quit, about)",
         bad},
        {"new",
         {{"items", {{{"text", "t"}, {"accelerator", "Ctrl+Hyper+K"}}}}},
         nullptr,
         "invalid argument \"items\": items[0]: invalid member \"accelerator\": invalid "
         "accelerator \"Ctrl+Hyper+K\": unknown modifier \"Hyper\"",
         bad},
        {"set_accelerator",
         {{"rid", 2}, {"accelerator", "Ctrl+"}},
         nullptr,
         "invalid argument \"accelerator\": invalid accelerator \"Ctrl+\": no key",
         bad},
        {"set_accelerator",
         {{"rid", 2}, {"accelerator", "Shift+Shift+A"}},
         nullptr,
         "invalid argument \"accelerator\": invalid accelerator \"Shift+Shift+A\": modifier "
         "\"Shift\" given twice",
         bad},
        {"new",
         {{"kind", "icon"},
          {"text", "i"},
          {"icon", {{"width", 2}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}}},
         nullptr,
         "invalid argument \"icon\": the image's \"rgba\" holds 4 bytes; a 2x1 image needs 8",
         bad},
        {"new",
         {{"kind", "menu"}, {"text", "t"}},
         nullptr,
         "\"text\" does not apply to an item of kind \"menu\"",
         bad},
        // An icon by id must be an image.
        {"new",
         {{"kind", "icon"}, {"text", "i"}, {"icon", 1}},
         nullptr,
         "invalid argument \"icon\": resource 1 is a menu, not an image",
         bad},
        {"new",
         {{"items", {{{"kind", "icon"}, {"text", "i"}, {"icon", 99}}}}},
         nullptr,
         "items[0]: invalid member \"icon\": resource 99 does not exist",
         bad},
        {"new",
         {{"kind", "icon"}, {"text", "i"}, {"icon", "x"}},
         nullptr,
         "invalid argument \"icon\": expected an image resource id or an image {\"width\", "
         "\"height\", \"rgba\"}, found string",
         bad},
        // Not on this platform, whatever the arguments.
        {"set_as_help_menu_for_nsapp",
         {{"rid", 1}},
         nullptr,
         "not supported on this platform",
         failed},
        {"set_as_windows_menu_for_nsapp", json::object(), nullptr, "not supported on this platform",
         failed},
    });
}

// The steps' replies and, after them, what the driver observed, as notes.
struct Observed {
    std::vector<json> replies;
    ts::ShellRun run;
};

// Reads what has been posted to the page channel with the given number. The replies checked below
// hold a "closed" flag and a "values" array.
json fetch(std::uint64_t channel) {
    return ts::reply_value(
        ts::call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", channel}}}));
}

// Turns a menu view into JSON for comparison, or null when there is no menu. A check item adds
// "checked", a separator becomes the string "---", and submenus recurse. The recursion goes
// through std::function because a lambda cannot name itself.
json menu_json(const std::optional<fw::MenuView>& menu) {
    if (!menu) return nullptr;
    std::function<json(const std::vector<fw::MenuItemView>&)> items =
        [&](const std::vector<fw::MenuItemView>& list) {
            json out = json::array();
            for (const auto& i : list) {
                json j{{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}};
                if (i.kind == fw::MenuItemView::Kind::Check) j["checked"] = i.checked;
                if (i.kind == fw::MenuItemView::Kind::Separator) j = "---";
                if (!i.items.empty()) j["items"] = items(i.items);
                out.push_back(j);
            }
            return out;
        };
    return items(menu->items);
}

// Counts the lines of the run's stderr that contain text.
std::size_t lines_with(const ts::ShellRun& run, const std::string& text) {
    return run.lines_containing(text).size();
}

// The numbered trailing comments give each note's index in notes. The menu built here is handle 1,
// and its clicks are sent to page channel 5.
TEST(MenuCommands, WindowMenuBarClicksReachThePageAndTheMenuListeners) {
    auto run = ts::run_shell({.driver = [] {
        auto note = [](const json& j) { ts::driver_note(j.dump()); };
        auto call = [](const std::string& cmd, json args) {
            return ts::call_page({.cmd = "plugin:menu|" + cmd, .args = std::move(args)});
        };
        if (!ts::wait_main_shown()) return note("never shown");
        call("new", {{"handler", {{"__channel__", 5}}},
                     {"items",
                      {{{"id", "hello"}, {"text", "Hello"}},
                       {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}},
                       {{"kind", "separator"}},
                       {{"kind", "submenu"},
                        {"text", "Window"},
                        {"items",
                         {{{"id", "open"}, {"text", "Open"}},
                          {{"kind", "predefined"}, {"item", "minimize"}}}}}}}});
        // The reply value is null here, since the window had no menu of its own before.
        note(call("set_as_window_menu", {{"rid", 1}})["value"]);  // 0
        note(menu_json(fw::headless::menu_bar("main")));          // 1
        fw::headless::request_close("main");                      // hidden, as the shell does
        fw::headless::choose_menu_item("main", "hello");
        fw::headless::choose_menu_item("main", "wrap");
        // The shell's handler knows the id "open" and shows the hidden window again, which note 4
        // confirms.
        fw::headless::choose_menu_item("main", "open");      // the shell's tray id
        // Holds all three clicks in order, with wrap now reported as checked: choosing a check
        // item flips it.
        note(fetch(5));                                      // 2
        note(menu_json(fw::headless::menu_bar("main"))[1]);  // 3: wrap now checked
        note(fw::headless::window("main")->visible);         // 4
        // Predefined items act on the window and tell no one.
        auto bar = fw::headless::menu_bar("main");
        // Index 3 is the "Window" submenu, after hello, wrap and the separator, and its item 1 is
        // the predefined minimize.
        std::string minimize_id = bar->items[3].items[1].id;
        fw::headless::choose_menu_item("main", minimize_id);
        // A click on its way while the page takes the item out, or disables it, is dropped.
        auto late = fw::headless::take_menu_click("main", "hello");
        auto late_wrap = fw::headless::take_menu_click("main", "wrap");
        // The first listing gave hello handle 2. After the removal, the new listing gives wrap
        // handle 3, which is the handle disabled next.
        call("remove_at", {{"rid", 1}, {"position", 0}});  // hello gets handle 2
        call("items", {{"rid", 1}});                       // wrap 3
        call("set_enabled", {{"rid", 3}, {"enabled", false}});
        fw::headless::deliver_menu_click(*late);
        fw::headless::deliver_menu_click(*late_wrap);
        // values is empty, so both late clicks were dropped, as note 5's check shows.
        note(fetch(5));  // 5
        // The page going takes its bar with it.
        fw::headless::end_page("page-1");
        note(menu_json(fw::headless::menu_bar("main")));  // 6
        fw::headless::click_menu_item("quit");
    }});
    // Seven notes are expected, one per note call after the window was shown.
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 7u) << run.stderr_text;
    EXPECT_EQ(notes[0], "null");
    EXPECT_TRUE(matches(json::parse(notes[1]), json::parse(R"([
        {"id": "hello", "text": "Hello", "enabled": true},
        {"id": "wrap", "checked": false},
        "---",
        {"text": "Window", "items": [{"id": "open"}, {"text": "Minimize"}]}])")))
        << notes[1];
    EXPECT_EQ(json::parse(notes[2]), json::parse(R"({"closed": false, "values": [
        {"id": "hello"}, {"id": "wrap", "checked": true}, {"id": "open"}]})"));
    EXPECT_TRUE(matches(json::parse(notes[3]), {{"id", "wrap"}, {"checked", true}})) << notes[3];
    EXPECT_EQ(notes[4], "true") << "the shell's handler shows the window for \"open\"";
    EXPECT_EQ(json::parse(notes[5])["values"], json::array());
    EXPECT_EQ(notes[6], "null");
    // Every menu event reaches the shell's handler, which knows only its own ids.
    EXPECT_EQ(lines_with(run, "Unknown tray menu event: hello"), 1u) << run.stderr_text;
    EXPECT_EQ(lines_with(run, "Unknown tray menu event: wrap"), 1u);
    EXPECT_EQ(lines_with(run, "Unknown tray menu event"), 2u);
    std::vector<std::string> menu_ops;
    for (const auto& op : run.operations) {
        if (op.op.starts_with("menu")) menu_ops.push_back(op.op + " " + op.data);
    }
    // The bar is shown again after each change (the check, the removal, the disabling) and
    // goes with the page.
    ASSERT_FALSE(menu_ops.empty());
    // Minimize reaches the window as exactly one menu_action. The last menu operation is the bar's
    // removal when the page ended, and it carries no data.
    EXPECT_EQ(std::count(menu_ops.begin(), menu_ops.end(), "menu_action minimize"), 1);
    EXPECT_EQ(menu_ops.back(), "menu_bar_removed ");
}

// The menu is handle 1, and its items p1 and p2 get handles 2 and 3. Clicks go to page channel 7.
TEST(MenuCommands, PopupsAndTheApplicationMenu) {
    auto run = ts::run_shell({.driver = [] {
        auto note = [](const json& j) { ts::driver_note(j.dump()); };
        auto call = [](const std::string& cmd, json args) {
            return ts::reply_value(
                ts::call_page({.cmd = "plugin:menu|" + cmd, .args = std::move(args)}));
        };
        if (!ts::wait_main_shown()) return note("never shown");
        call("new", {{"handler", {{"__channel__", 7}}},
                     {"items", {{{"id", "p1"}, {"text", "P1"}}, {{"id", "p2"}, {"text", "P2"}}}}});
        call("items", {{"rid", 1}});  // handles 2 and 3
        // Coordinates are recorded with six decimals, as "10.000000,20.500000"; a popup with no
        // "at" is recorded as "pointer".
        call("popup", {{"rid", 1}, {"at", {{"x", 10}, {"y", 20.5}}}});
        // Changed while shown: the popup shows the new text.
        call("set_text", {{"rid", 2}, {"text", "First"}});
        note(menu_json(fw::headless::popup("main")));  // 0
        fw::headless::choose_menu_item("main", "p2");
        note(fetch(7));                                // 1
        note(menu_json(fw::headless::popup("main")));  // 2: closed by the choice
        call("popup", {{"rid", 1}});
        // Closing the menu's handle also closes its open popup, which note 3 confirms.
        ts::call_page({.cmd = "plugin:resources|close", .args = {{"rid", 1}}});
        note(menu_json(fw::headless::popup("main")));  // 3: closed with its menu
        // The application menu is every window's bar until a window gets one of its own.
        call("new", {{"items", {{{"id", "app"}, {"text", "App"}}}}});  // 4
        call("new", {{"items", {{{"id", "own"}, {"text", "Own"}}}}});  // 5
        note(call("set_as_app_menu", {{"rid", 4}}));                   // 4: null
        note(menu_json(fw::headless::menu_bar("main")));               // 5
        note(call("set_as_window_menu", {{"rid", 5}}));                // 6: null
        note(menu_json(fw::headless::menu_bar("main")));               // 7
        // Setting the same window menu a second time replies with the previous menu, 5.
        note(call("set_as_window_menu", {{"rid", 5}}));                // 8: 5 again
        ts::call_page({.cmd = "plugin:resources|close", .args = {{"rid", 5}}});
        // Once the window's own menu is closed, the window's bar falls back to the application
        // menu, 4.
        note(menu_json(fw::headless::menu_bar("main")));  // 9
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 10u) << run.stderr_text;
    EXPECT_TRUE(
        matches(json::parse(notes[0]), json::parse(R"([{"text": "First"}, {"text": "P2"}])")))
        << notes[0];
    EXPECT_EQ(json::parse(notes[1])["values"], json::parse(R"([{"id": "p2"}])"));
    EXPECT_EQ(notes[2], "null");
    EXPECT_EQ(notes[3], "null");
    EXPECT_EQ(notes[4], "null");
    EXPECT_TRUE(matches(json::parse(notes[5]), json::parse(R"([{"id": "app"}])"))) << notes[5];
    EXPECT_EQ(notes[6], "null");
    EXPECT_TRUE(matches(json::parse(notes[7]), json::parse(R"([{"id": "own"}])"))) << notes[7];
    EXPECT_EQ(notes[8], "5");
    EXPECT_TRUE(matches(json::parse(notes[9]), json::parse(R"([{"id": "app"}])"))) << notes[9];
    std::vector<std::string> popups;
    for (const auto& op : run.operations) {
        if (op.op == "popup") popups.push_back(op.subject + " " + op.data);
    }
    // One entry per popup call, in order. The subject is the window label.
    EXPECT_EQ(popups, (std::vector<std::string>{"main 10.000000,20.500000", "main pointer"}));
}

}  // namespace
