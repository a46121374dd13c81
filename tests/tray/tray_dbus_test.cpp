// The GTK tray's bus side against the test tray host (tests/gui/tray_host.py), run under a
// private session bus. The host calls into the items, so every call to it is made from a helper
// thread while the main context keeps answering.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/gtk/gtk_tray.h"

namespace fw::detail::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs fn on a helper thread while the main context is iterated, and returns its result.
template <class F>
auto while_pumping(F fn) {
    auto result = std::async(std::launch::async, std::move(fn));
    while (result.wait_for(0ms) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
    return result.get();
}

void pump_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Calls a method of the host's control object; its text reply, or the error's message prefixed
// with "error: ". Blocks: call it off the main thread.
std::string host_call(const char* method, GVariant* params) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/TrayHost", "org.orvantine.TestTrayHost", method,
        params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        std::string text = std::string("error: ") + err->message;
        g_error_free(err);
        return text;
    }
    std::string text;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
        const gchar* s = nullptr;
        g_variant_get(reply, "(&s)", &s);
        text = s;
    }
    g_variant_unref(reply);
    return text;
}

class HostProcess {
  public:
    // options: the host's command-line options (see tray_host.py), separated by spaces.
    void start(std::string options = "") {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> args = {"python3", TRAY_HOST_SCRIPT};
            for (std::size_t at = 0; at < options.size();) {
                auto end = options.find(' ', at);
                if (end == std::string::npos) end = options.size();
                args.push_back(options.substr(at, end - at));
                at = end + 1;
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {};
        bool ready = fgets(line, sizeof line, out) && std::string(line) == "ready\n";
        fclose(out);
        ASSERT_TRUE(ready) << "the tray host did not start";
    }
    // True once the host has ended by itself.
    bool exited() {
        if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != pid_) return pid_ <= 0;
        pid_ = -1;
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~HostProcess() { stop(); }

  private:
    pid_t pid_ = -1;
};

OwnedImage test_image(std::uint32_t size) {
    OwnedImage image{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
    // The first pixel tells the byte order apart: R, G, B, A = 1, 2, 3, 4.
    image.rgba[0] = 1;
    image.rgba[1] = 2;
    image.rgba[2] = 3;
    image.rgba[3] = 4;
    return image;
}

TraySpec framework_spec() {
    TraySpec spec;
    spec.id = "main";
    spec.image = test_image(22);
    spec.tooltip = "Orvantine";
    return spec;
}

TraySpec menu_spec() {
    TraySpec spec;
    spec.id = "4242-1";
    spec.image = test_image(16);
    spec.tooltip = "Orvantine";
    std::vector<MenuEntry> entries(4);
    entries[0] = {MenuEntry::Kind::Item, "open", "Open Orvantine", true, std::nullopt};
    entries[1] = {MenuEntry::Kind::Item, "new_session", "New Session", true, std::nullopt};
    entries[2].kind = MenuEntry::Kind::Separator;
    entries[3] = {MenuEntry::Kind::Item, "quit", "Quit", false, std::nullopt};
    spec.menu = Menu("menu-1", std::move(entries));
    return spec;
}

class TrayDbusTest : public ::testing::Test {
  protected:
    void TearDown() override {
        trays_.clear();
        host_.stop();
        pump_for(50ms);
    }

    void create(const TraySpec& spec) {
        auto tray = create_gtk_tray(spec, callbacks_);
        ASSERT_TRUE(tray.has_value()) << tray.error().text();
        trays_.push_back(std::move(*tray));
    }

    // The registered items, once there are count of them.
    json wait_for_items(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        json items = json::array();
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = while_pumping([] { return host_call("Items", nullptr); });
            if (text.rfind("error: ", 0) != 0) items = json::parse(text);
            if (items.size() >= count) break;
            pump_for(20ms);
        }
        return items;
    }

    json properties(int index) {
        return json::parse(while_pumping(
            [index] { return host_call("Properties", g_variant_new("(i)", index)); }));
    }

    // The index of the item whose Id is id.
    int index_of(const std::string& id, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (properties(int(i))["Id"] == id) return int(i);
        }
        return -1;
    }

    // Makes the host call from a helper thread; answered_ turns true once the call has returned.
    std::string answered_call(const char* method, GVariant* params) {
        answered_ = false;
        return while_pumping([&] {
            auto reply = host_call(method, params);
            answered_ = true;
            return reply;
        });
    }

    // Called from a handler: holds the main thread until the host's call has returned, which it
    // can only do if the item answered before handing the event on. True when it did.
    bool wait_until_answered() {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (!answered_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return answered_;
    }

    bool all_on_fallback() const {
        for (const auto& t : trays_) {
            if (!gtk_tray_uses_fallback(*t)) return false;
        }
        return true;
    }
    bool none_on_fallback() const {
        for (const auto& t : trays_) {
            if (gtk_tray_uses_fallback(*t)) return false;
        }
        return true;
    }
    template <class P>
    bool pump_until(P done, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_for(20ms);
        }
        return true;
    }

    std::atomic<bool> answered_{false};
    HostProcess host_;
    std::shared_ptr<TrayCallbacks> callbacks_ = std::make_shared<TrayCallbacks>();
    std::vector<std::unique_ptr<NativeTray>> trays_;
};

TEST_F(TrayDbusTest, ItemsCarryTheirPropertiesAndMenuLayout) {
    host_.start();
    create(framework_spec());
    create(menu_spec());
    ASSERT_EQ(wait_for_items(2).size(), 2u);

    int plain = index_of("main", 2);
    int with_menu = index_of("4242-1", 2);
    ASSERT_GE(plain, 0);
    ASSERT_GE(with_menu, 0);

    // Each item on a bus name of its own, so that watchers keying items by name list both.
    auto items = wait_for_items(2);
    EXPECT_NE(items[0][0], items[1][0]) << items.dump();

    auto p = properties(plain);
    EXPECT_EQ(p["ToolTip"][2], "Orvantine");
    EXPECT_FALSE(p.contains("Menu")) << "a menu advertised for an icon without one";
    EXPECT_EQ(p["ItemIsMenu"], false);
    EXPECT_EQ(p["Status"], "Active");
    ASSERT_EQ(p["IconPixmap"].size(), 1u);
    EXPECT_EQ(p["IconPixmap"][0][0], 22);
    EXPECT_EQ(p["IconPixmap"][0][1], 22);
    auto pixels = p["IconPixmap"][0][2].get<std::string>();
    EXPECT_EQ(pixels.size(), 22u * 22 * 4 * 2);
    EXPECT_EQ(pixels.substr(0, 8), "04010203");  // ARGB

    // Hosts open the menu on a right click and call Activate on a left one.
    auto m = properties(with_menu);
    EXPECT_TRUE(m.contains("Menu"));
    EXPECT_EQ(m["ItemIsMenu"], false);
    EXPECT_EQ(m["IconPixmap"][0][0], 16);

    auto layout = json::parse(while_pumping(
        [with_menu] { return host_call("Layout", g_variant_new("(i)", with_menu)); }));
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_EQ(layout[0]["label"], "Open Orvantine");
    EXPECT_EQ(layout[1]["label"], "New Session");
    EXPECT_EQ(layout[2]["type"], "separator");
    EXPECT_EQ(layout[3]["label"], "Quit");
    EXPECT_EQ(layout[0]["enabled"], true);
    EXPECT_EQ(layout[3]["enabled"], false);
}

TEST_F(TrayDbusTest, MenuClickReachesTheListenerAfterTheCallIsAnswered) {
    host_.start();
    create(menu_spec());
    ASSERT_EQ(wait_for_items(1).size(), 1u);

    struct Case {
        const char* label;
        const char* id;
    };
    for (const Case& c : {Case{"Open Orvantine", "open"}, Case{"New Session", "new_session"}}) {
        std::vector<std::pair<std::string, bool>> heard;
        callbacks_->menu_event = [&](const std::string& id) {
            heard.emplace_back(id, wait_until_answered());
        };
        EXPECT_EQ(answered_call("Click", g_variant_new("(is)", 0, c.label)), "") << c.label;
        pump_for(100ms);
        ASSERT_EQ(heard.size(), 1u) << c.label;
        EXPECT_EQ(heard[0].first, c.id);
        EXPECT_TRUE(heard[0].second) << c.label << " reached the listener before the answer";
    }
    // "Quit" is disabled in this menu: a host that clicks it anyway is answered, but the click
    // goes nowhere.
    std::vector<std::string> heard;
    callbacks_->menu_event = [&](const std::string& id) { heard.push_back(id); };
    EXPECT_EQ(answered_call("Click", g_variant_new("(is)", 0, "Quit")), "");
    pump_for(100ms);
    EXPECT_TRUE(heard.empty()) << "a disabled item reached the listener";
    callbacks_->menu_event = nullptr;
}

TEST_F(TrayDbusTest, PageMenusShowTheirSubmenusAndCheckItemsAndClicksCarryTheKey) {
    host_.start();
    auto item = [](std::uint64_t key, const char* text, MenuItemView::Kind kind) {
        MenuItemView v;
        v.key = key;
        v.id = text;
        v.text = text;
        v.kind = kind;
        return v;
    };
    using Kind = MenuItemView::Kind;
    MenuItemView sub = item(3, "Sub", Kind::Submenu);
    sub.items = {item(4, "Deep", Kind::Item), item(5, "Off", Kind::Item)};
    sub.items[1].enabled = false;
    MenuItemView check = item(2, "Wrap", Kind::Check);
    check.checked = true;
    std::vector<std::uint64_t> chosen;
    PageTraySpec spec;
    spec.tray.id = "page-icon";
    spec.tray.tooltip = "Tip";
    spec.menu = MenuRendering{{7, "m", {check, item(6, "", Kind::Separator), sub}},
                              [&](std::uint64_t key) { chosen.push_back(key); }};
    auto tray = create_gtk_page_tray(spec, callbacks_);
    ASSERT_TRUE(tray.has_value()) << tray.error().text();
    trays_.push_back(std::move(*tray));
    ASSERT_EQ(wait_for_items(1).size(), 1u);

    auto layout =
        json::parse(while_pumping([] { return host_call("Layout", g_variant_new("(i)", 0)); }));
    ASSERT_EQ(layout.size(), 3u) << layout.dump();
    EXPECT_EQ(layout[0]["label"], "Wrap");
    EXPECT_EQ(layout[0]["toggle-type"], "checkmark");
    EXPECT_EQ(layout[0]["toggle-state"], 1);
    EXPECT_EQ(layout[1]["type"], "separator");
    ASSERT_EQ(layout[2]["children"].size(), 2u) << layout.dump();
    EXPECT_EQ(layout[2]["children"][0]["label"], "Deep");
    EXPECT_EQ(layout[2]["children"][1]["enabled"], false);

    for (const char* label : {"Deep", "Off", "Wrap"})
        EXPECT_EQ(answered_call("Click", g_variant_new("(is)", 0, label)), "") << label;
    pump_for(100ms);
    EXPECT_EQ(chosen, (std::vector<std::uint64_t>{4, 2})) << "the disabled item was heard";
}

TEST_F(TrayDbusTest, HostCallsBecomeIconEvents) {
    host_.start();
    create(menu_spec());
    ASSERT_EQ(wait_for_items(1).size(), 1u);

    struct Case {
        const char* method;
        MouseButton button;
        ButtonState state;
    };
    const Case cases[] = {
        {"Activate", MouseButton::Left, ButtonState::Released},
        {"ContextMenu", MouseButton::Right, ButtonState::Pressed},
        {"SecondaryActivate", MouseButton::Middle, ButtonState::Released},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<TrayIconEvent, bool>> heard;
        callbacks_->tray_event = [&](const TrayIconEvent& e) {
            heard.emplace_back(e, wait_until_answered());
        };
        EXPECT_EQ(answered_call("Call", g_variant_new("(isii)", 0, c.method, 12, 34)), "")
            << c.method;
        pump_for(50ms);
        ASSERT_EQ(heard.size(), 1u) << c.method;
        const auto& e = heard[0].first;
        EXPECT_TRUE(heard[0].second) << c.method << " reached the handler before the answer";
        EXPECT_EQ(e.kind, TrayIconEvent::Kind::Click) << c.method;
        EXPECT_EQ(e.button, c.button) << c.method;
        EXPECT_EQ(e.state, c.state) << c.method;
        EXPECT_EQ(e.id, "4242-1");
        EXPECT_EQ(e.x, 12);
        EXPECT_EQ(e.y, 34);
    }
    callbacks_->tray_event = nullptr;
}

TEST_F(TrayDbusTest, ItemsRegisterWhenAWatcherAppearsAndAgainAfterItRestarts) {
    create(framework_spec());
    create(menu_spec());
    pump_for(100ms);  // no watcher yet: nothing to register with

    host_.start();
    EXPECT_EQ(wait_for_items(2).size(), 2u);

    host_.stop();
    pump_for(100ms);
    host_.start();
    EXPECT_EQ(wait_for_items(2).size(), 2u);
}

// Watchers differ in when they can take a registration. Whatever the order, each icon ends up
// shown by the host, and until then its fallback stands in: never neither.
TEST_F(TrayDbusTest, FallbackStaysUntilTheWatcherHasTheItemAndAHost) {
    struct Case {
        const char* name;
        const char* options;
    };
    const Case cases[] = {
        // Owns its name first and serves its object later: the first registrations fail.
        {"name first, object later", "--object-after 0.6"},
        // Accepts the items but has no host to show them until one registers.
        {"no host yet", "--no-host"},
        // Goes away in the middle of a registration, then starts again.
        {"restart during registration", "--exit-on-register"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(framework_spec());
        create(menu_spec());
        pump_for(100ms);
        EXPECT_TRUE(all_on_fallback()) << "no watcher yet";

        host_.start(c.options);
        pump_for(300ms);
        EXPECT_TRUE(all_on_fallback()) << "just after the watcher appeared";
        if (std::string(c.name) == "restart during registration") {
            ASSERT_TRUE(pump_until([&] { return host_.exited(); }, 5s));
            pump_for(200ms);
            EXPECT_TRUE(all_on_fallback()) << "the watcher left mid-registration";
            host_.start();
        }
        ASSERT_EQ(wait_for_items(2).size(), 2u);
        if (std::string(c.name) == "no host yet") {
            pump_for(300ms);
            EXPECT_TRUE(all_on_fallback()) << "registered, but no host shows the items";
            while_pumping([] { return host_call("AddHost", nullptr); });
        }
        EXPECT_TRUE(pump_until([&] { return none_on_fallback(); }, 5s))
            << "the fallback stayed although the host shows the items";

        trays_.clear();
        host_.stop();
        pump_for(50ms);
    }
}

}  // namespace
}  // namespace fw::detail::gtk
