// The "tray" commands on the headless backend: page-made icons with their menus and channels,
// beside the application's own icons, which a page can neither take over nor remove.

#include <gtest/gtest.h>

#include "framework/headless.h"
#include "support/command_steps.h"
#include "support/harness.h"

namespace ts = testing_support;
using nlohmann::json;
using ts::matches;
using ts::Step;

namespace {

// A 1x1 image with its four RGBA bytes, the smallest image argument used here.
const json kPixel = {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}};

// Page-made icons live beside the application's: the ids "main" and a taken id are refused, as is
// removing the application's icon; wrong resource kinds and unknown ids fail with their own
// messages, and a removed icon's handle fails afterwards.
TEST(TrayCommands, PageIconsAndTheirRefusals) {
    const std::string failed = "failed";
    // The steps run in order in one shell, so resource ids follow that order: the menu is rid 1,
    // "page-icon" rid 2 and the icon with a generated id rid 3, and later steps refer to these
    // numbers.
    ts::run_steps(
        "tray",
        {
            {"plugin:menu|new", {{"items", {{"id", "t1"}, {"text", "T1"}}}}, {{"rid", 1}}},
            {"new",
             {{"id", "page-icon"}, {"tooltip", "Tip"}, {"menu", 1}, {"icon", kPixel}},
             {{"rid", 2}, {"id", "page-icon"}}},
            {"new", json::object(), {{"rid", 3}}},  // a generated id
            {"new",
             {{"id", "main"}},
             nullptr,
             "the tray icon id \"main\" belongs to the application",
             failed},
            {"new",
             {{"id", "page-icon"}},
             nullptr,
             "a tray icon with the id \"page-icon\" already exists",
             failed},
            {"remove_by_id",
             {{"id", "main"}},
             nullptr,
             "the tray icon \"main\" belongs to the application and cannot be removed",
             failed},
            {"get_by_id", {{"id", "main"}}, nullptr},
            {"get_by_id", {{"id", "page-icon"}}, 2},
            {"get_by_id", {{"id", "nothing"}}, nullptr},
            {"set_tooltip", {{"rid", 2}, {"tooltip", "New tip"}}},
            {"set_tooltip", {{"rid", 2}}},  // none
            {"set_title", {{"rid", 2}, {"title", "Title"}}},
            {"set_visible", {{"rid", 2}, {"visible", false}}},
            {"set_visible", {{"rid", 2}, {"visible", true}}},
            {"set_show_menu_on_left_click", {{"rid", 2}, {"onLeft", false}}},
            {"set_icon_as_template", {{"rid", 2}, {"asTemplate", true}}},
            {"set_temp_dir_path", {{"rid", 2}, {"path", "/tmp/icons"}}},
            {"set_icon", {{"rid", 2}, {"icon", kPixel}}},
            {"set_menu", {{"rid", 2}, {"menu", nullptr}}},
            {"set_menu", {{"rid", 2}, {"menu", 1}}},
            // Wrong kinds of resource and bad ids.
            {"set_menu",
             {{"rid", 2}, {"menu", 2}},
             nullptr,
             "resource 2 is a tray, not a menu",
             failed},
            {"set_tooltip",
             {{"rid", 1}, {"tooltip", "x"}},
             nullptr,
             "resource 1 is a menu, not a tray",
             failed},
            {"plugin:menu|items",
             {{"rid", 2}},
             nullptr,
             "resource 2 is a tray, not a menu or a menu item",
             failed},
            {"set_title", {{"rid", 42}}, nullptr, "resource 42 does not exist", failed},
            {"set_icon",
             {{"rid", 2}, {"icon", {{"width", 1}}}},
             nullptr,
             "invalid argument \"icon\": the image has no \"height\"",
             "bad_arguments"},
            {"set_icon",
             {{"rid", 2}, {"icon", 1}},
             nullptr,
             "invalid argument \"icon\": resource 1 is a menu, not an image",
             "bad_arguments"},
            {"new",
             {{"icon", 77}},
             nullptr,
             "invalid argument \"icon\": resource 77 does not exist",
             "bad_arguments"},
            {"remove_by_id", {{"id", "nope"}}, nullptr, "no tray icon has the id \"nope\"", failed},
            {"remove_by_id", {{"id", "page-icon"}}},
            {"set_tooltip",
             {{"rid", 2}, {"tooltip", "x"}},
             nullptr,
             "the tray icon \"page-icon\" has been removed",
             failed},
            {"get_by_id", {{"id", "page-icon"}}, nullptr},
        });
}

// One poll of a channel; throws when the fetch fails, else gives the reply's value with its
// "values" and "closed".
json fetch(std::uint64_t channel) {
    return ts::reply_value(
        ts::call_page({.cmd = "plugin:__channel|fetch", .args = {{"channel", channel}}}));
}

// Removed trays stay in the backend's list marked removed; the last live match wins, so a re-made
// id is found as its newest entry.
const fw::headless::TrayState* live_tray(const std::vector<fw::headless::TrayState>& trays,
                                         const std::string& id) {
    const fw::headless::TrayState* found = nullptr;
    for (const auto& t : trays) {
        if (t.spec.id == id && !t.removed) found = &t;
    }
    return found;
}

// In a full shell run: a page cannot take or remove the shell's icon, its menu and icon events
// reach their channels, a click on a removed item is dropped, and closing the handle or ending the
// page removes page-made icons but not the shell's.
TEST(TrayCommands, MenusChannelsAndTheShellsOwnIcon) {
    auto run = ts::run_shell({.driver = [] {
        auto note = [](const json& j) { ts::driver_note(j.dump()); };
        auto call = [](const std::string& cmd, json args) {
            return ts::call_page({.cmd = cmd, .args = std::move(args)});
        };
        // Returning the note leaves a single note, so the note count check below fails with the
        // stderr shown.
        if (!ts::wait_main_shown()) return note("never shown");
        // The shell's own icon: the one with the tray menu.
        std::string shell_id;
        // The shell's icon is taken as the last tray with a menu.
        for (const auto& t : fw::headless::trays()) {
            if (t.spec.menu) shell_id = t.spec.id;
        }
        // The trailing numbers are the note indexes the checks after the run read.
        note(ts::reply_error(call("plugin:tray|new", {{"id", shell_id}})));           // 0
        note(ts::reply_error(call("plugin:tray|remove_by_id", {{"id", shell_id}})));  // 1

        // The menu's handler is channel 4 and the menu becomes rid 1, which the icon below uses;
        // the icon's handler is channel 6.
        call("plugin:menu|new",
             {{"handler", {{"__channel__", 4}}},
              {"items",
               {{{"id", "t1"}, {"text", "T1"}},
                {{"kind", "check"}, {"id", "c"}, {"text", "C"}, {"checked", true}},
                {{"kind", "separator"}},
                {{"kind", "submenu"},
                 {"text", "Sub"},
                 {"items", {{{"id", "s1"}, {"text", "S1"}, {"enabled", false}}}}}}}});
        call("plugin:tray|new", {{"id", "page-icon"},
                                 {"tooltip", "Tip"},
                                 {"menu", 1},
                                 {"handler", {{"__channel__", 6}}}});
        auto trays = fw::headless::trays();
        const auto* t = live_tray(trays, "page-icon");
        // 4 counts the top-level items, the separator and the submenu included.
        note(t && t->page_menu ? json(t->page_menu->items.size()) : json("no menu"));  // 2
        note(t ? json(t->spec.tooltip.value_or("")) : json("no icon"));                // 3

        // A click in the icon's menu reaches the menu's channel and the shell's handler; the
        // disabled item's does not.
        auto click = [](const std::string& id) {
            auto c = fw::headless::take_tray_menu_click("page-icon", id);
            return c && fw::headless::deliver_menu_click(*c);
        };
        // t1 and c are enabled; s1 is disabled, so its click gives no channel value and no log
        // line.
        click("t1");
        click("c");
        click("s1");
        // Channel 4 holds t1, then c with checked false: the check item flipped from true.
        note(fetch(4));  // 4
        trays = fw::headless::trays();
        t = live_tray(trays, "page-icon");
        // The backend's copy of the menu shows the same flip.
        note(t ? json(t->page_menu->items[1].checked) : json("no icon"));  // 5: the host sees it

        // Icon events reach the icon's channel.
        fw::TrayIconEvent e;
        e.id = "page-icon";
        e.button = fw::MouseButton::Left;
        e.state = fw::ButtonState::Released;
        e.x = 5;
        e.y = 6;
        // Expected on channel 6 as a "Click" with button "Left", buttonState "Up" and position
        // 5.0, 6.0.
        fw::headless::send_tray_event(e);
        note(fetch(6));  // 6

        // A click on its way while the item is taken out is dropped.
        auto late = fw::headless::take_tray_menu_click("page-icon", "t1");
        call("plugin:menu|remove_at", {{"rid", 1}, {"position", 0}});
        fw::headless::deliver_menu_click(*late);
        note(fetch(4));  // 7

        // Closing the handle removes the icon; the page going removes the rest.
        call("plugin:resources|close", {{"rid", 2}});
        call("plugin:tray|new", {{"id", "second"}});
        fw::headless::end_page("page-1");
        trays = fw::headless::trays();
        note(json{live_tray(trays, "page-icon") == nullptr, live_tray(trays, "second") == nullptr,
                  live_tray(trays, shell_id) != nullptr});  // 8
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 9u) << run.stderr_text;
    EXPECT_TRUE(json::parse(notes[0]).get<std::string>().ends_with("\" belongs to the application"))
        << notes[0];
    EXPECT_TRUE(json::parse(notes[1]).get<std::string>().ends_with("cannot be removed"))
        << notes[1];
    EXPECT_EQ(notes[2], "4");
    EXPECT_EQ(notes[3], "\"Tip\"");
    EXPECT_EQ(json::parse(notes[4])["values"],
              json::parse(R"([{"id": "t1"}, {"id": "c", "checked": false}])"));
    EXPECT_EQ(notes[5], "false");
    EXPECT_TRUE(matches(json::parse(notes[6])["values"],
                        json::parse(R"([{"type": "Click", "id": "page-icon", "button": "Left",
                            "buttonState": "Up", "position": {"x": 5.0, "y": 6.0}}])")))
        << notes[6];
    EXPECT_EQ(json::parse(notes[7])["values"], json::array());
    EXPECT_EQ(notes[8], "[true,true,true]");
    // Exactly one line for t1: the late t1 click reached neither the channel nor the shell's
    // handler.
    EXPECT_EQ(run.lines_containing("Unknown tray menu event: t1").size(), 1u) << run.stderr_text;
    EXPECT_EQ(run.lines_containing("Unknown tray menu event: c").size(), 1u);
    // The disabled item's click reached no handler.
    EXPECT_TRUE(run.lines_containing("Unknown tray menu event: s1").empty());
}

// An "image" resource serves as an icon as well as the pixels themselves; the icon keeps its
// pixels when the image is closed.
TEST(TrayCommands, IconsFromImageResources) {
    // Notes the tray's and the menu item's pixels once after closing the first image and again
    // after both got new images.
    auto run = ts::run_shell({.driver = [] {
        auto note = [](const json& j) { ts::driver_note(j.dump()); };
        auto call = [](const std::string& cmd, json args) {
            return ts::reply_value(ts::call_page({.cmd = cmd, .args = std::move(args)}));
        };
        if (!ts::wait_main_shown()) return note("never shown");
        // Makes a 1x1 image of grey level v and gives its resource id.
        auto image = [&](int v) {
            return call("plugin:image|new", {{"width", 1}, {"height", 1}, {"rgba", {v, v, v, 255}}})
                .get<std::uint32_t>();
        };
        auto first = image(10);
        auto menu =
            call("plugin:menu|new",
                 {{"items",
                   {{{"kind", "icon"}, {"id", "pic"}, {"text", "P"}, {"icon", first}}}}})["rid"];
        call("plugin:tray|new", {{"id", "pictured"}, {"icon", first}, {"menu", menu}});
        // Closed after both the tray and the menu item took it; note 0 still shows its value-10
        // pixels on both.
        call("plugin:resources|close", {{"rid", first}});
        auto shown = [] {
            auto trays = fw::headless::trays();
            const auto* t = live_tray(trays, "pictured");
            if (!t || !t->spec.image || !t->page_menu) return json("missing");
            const auto& item = t->page_menu->items.at(0);
            // A pair of the tray icon's RGBA and the first menu item's icon RGBA, or null for a
            // missing item icon.
            return json{t->spec.image->rgba, item.icon ? json(item.icon->rgba) : json(nullptr)};
        };
        note(shown());  // 0
        auto rid = call("plugin:tray|get_by_id", {{"id", "pictured"}});
        // The tray gets a level-20 image, and the menu item, found by its rid from the menu's
        // items, a level-30 one.
        call("plugin:tray|set_icon", {{"rid", rid}, {"icon", image(20)}});
        auto items = call("plugin:menu|items", {{"rid", menu}});
        call("plugin:menu|set_icon", {{"rid", items[0]["rid"]}, {"icon", image(30)}});
        note(shown());  // 1
        fw::headless::click_menu_item("quit");
    }});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto notes = run.driver_notes();
    ASSERT_EQ(notes.size(), 2u) << run.stderr_text;
    // Both show the closed image's pixels, so they kept their own copies.
    EXPECT_EQ(notes[0], "[[10,10,10,255],[10,10,10,255]]");
    EXPECT_EQ(notes[1], "[[20,20,20,255],[30,30,30,255]]");
}

}  // namespace
