// Building the tray icons and dispatching their events, in-process on the headless backend: the
// framework's own icon from the tray entry, the shell's icon from create_tray, and the
// application-wide menu listeners.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <regex>

#include "core/app_inner.h"
#include "framework/fatal.h"
#include "framework/headless.h"
#include "framework/log.h"
#include "tray/tray.h"

namespace {

// 1024 bytes where byte i is i*7 cut to 8 bits, e.g. byte 37 is 259 mod 256 = 3; the pattern
// differs from the tray image, so a test can tell which pixels an icon got.
const std::array<std::uint8_t, 16 * 16 * 4> kWindowIcon = [] {
    std::array<std::uint8_t, 16 * 16 * 4> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 7);
    return p;
}();
// Every byte 0x5a, unlike the window icon's pattern.
const std::array<std::uint8_t, 22 * 22 * 4> kTrayImage = [] {
    std::array<std::uint8_t, 22 * 22 * 4> p{};
    p.fill(0x5a);
    return p;
}();

// The template flag is true, so the framework's icon, which copies it, can be told from the
// shell's icon, which does not.
fw::TrayIconSettings tray_entry() {
    fw::TrayIconSettings entry;
    entry.icon_path = "icons/tray-icon.png";
    entry.tooltip = "Orvantine";
    entry.icon_as_template = true;
    entry.menu_on_left_click = false;
    entry.show_menu_on_left_click = true;
    return entry;
}

// A context without windows: the handlers then find no window "main".
fw::AppContext context(std::optional<fw::TrayIconSettings> entry, bool with_window_icon = true) {
    // No windows are added, which the handler tests rely on.
    fw::AppContext ctx;
    ctx.settings.identifier = "com.example.tray-test";
    ctx.settings.app.tray_entry = std::move(entry);
    // Without the window icon, create_tray has nothing to show, which the fatal-stop tests use.
    if (with_window_icon) ctx.default_window_icon = fw::RgbaIcon{16, 16, kWindowIcon};
    ctx.tray_image = fw::RgbaIcon{22, 22, kTrayImage};
    return ctx;
}

// Throws rather than asserting, so it can return the app by value.
fw::App build(fw::AppContext ctx) {
    auto app = fw::build_app(fw::new_app_builder(), std::move(ctx));
    if (!app) throw std::runtime_error(app.error().text());
    return std::move(*app);
}

// The trays the headless backend created since the mark.
std::vector<fw::headless::TrayState> trays_since(std::size_t mark) {
    // The backend's list keeps every tray made so far in the process, so each test takes a mark
    // first and looks only past it.
    auto all = fw::headless::trays();
    return {all.begin() + std::ptrdiff_t(mark), all.end()};
}

// For each case, the framework's icon gets the entry's id or "main", the context's tray image and
// not the file at icon_path, no menu, and registers no listeners or handlers.
TEST(TrayBuild, FrameworkIconFollowsTheTrayEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
        bool show_menu_on_left_click;
        bool menu_on_left_click;  // never read
        std::string expected_id;
    };
    const Case cases[] = {
        {"no id", std::nullopt, true, false, "main"},
        {"own id, no menu on left click", "custom", false, true, "custom"},
    };
    for (const auto& c : cases) {
        auto entry = tray_entry();
        entry.id = c.id;
        entry.show_menu_on_left_click = c.show_menu_on_left_click;
        entry.menu_on_left_click = c.menu_on_left_click;
        // Taken before the build, so only this case's icon is counted.
        auto mark = fw::headless::trays().size();
        auto app = build(context(entry));
        auto made = trays_since(mark);
        ASSERT_EQ(made.size(), 1u) << c.name;
        const auto& spec = made[0].spec;
        EXPECT_EQ(spec.id, c.expected_id) << c.name;
        ASSERT_TRUE(spec.image) << c.name;
        // The pixels come from the context's tray_image, not from icon_path.
        EXPECT_EQ(*spec.image, fw::OwnedImage::copy_of(fw::RgbaIcon{22, 22, kTrayImage})) << c.name;
        EXPECT_EQ(spec.tooltip, "Orvantine") << c.name;
        EXPECT_FALSE(spec.title) << c.name;
        EXPECT_FALSE(spec.menu) << c.name;
        EXPECT_TRUE(spec.icon_as_template) << c.name;
        EXPECT_EQ(spec.show_menu_on_left_click, c.show_menu_on_left_click) << c.name;
        EXPECT_TRUE(app.inner()->menu_listeners.empty()) << c.name;
        EXPECT_TRUE(app.inner()->tray_handlers.empty()) << c.name;
    }
}

TEST(TrayBuild, NoTrayEntryNoFrameworkIcon) {
    auto mark = fw::headless::trays().size();
    auto app = build(context(std::nullopt));
    EXPECT_TRUE(trays_since(mark).empty());
}

// create_tray adds a second icon after the framework's, with the window icon, the tray menu and an
// id made from the process id and a count.
TEST(TrayBuild, ShellIconHasItsMenuTheWindowIconAndAGeneratedId) {
    auto mark = fw::headless::trays().size();
    auto app = build(context(tray_entry()));
    ASSERT_TRUE(orvantine::create_tray(app));
    auto made = trays_since(mark);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].spec.id, "main");
    const auto& spec = made[1].spec;

    std::smatch m;
    // E.g. "4321-7": group 1 is the process id, group 2 the count.
    ASSERT_TRUE(std::regex_match(spec.id, m, std::regex(R"((\d+)-(\d+))"))) << spec.id;
    EXPECT_EQ(m[1], std::to_string(::getpid()));
    ASSERT_TRUE(spec.image);
    EXPECT_EQ(*spec.image, fw::OwnedImage::copy_of(fw::RgbaIcon{16, 16, kWindowIcon}));
    EXPECT_EQ(spec.tooltip, "Orvantine");
    EXPECT_FALSE(spec.title);
    EXPECT_TRUE(spec.show_menu_on_left_click);
    EXPECT_FALSE(spec.icon_as_template);

    ASSERT_TRUE(spec.menu);
    const auto& entries = spec.menu->entries();
    ASSERT_EQ(entries.size(), 4u);
    using K = fw::MenuEntry::Kind;
    const std::tuple<K, const char*, const char*> expected[] = {
        {K::Item, "open", "Open Orvantine"},
        {K::Item, "new_session", "New Session"},
        {K::Separator, "", ""},
        {K::Item, "quit", "Quit"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].kind, std::get<0>(expected[i])) << i;
        if (entries[i].kind == K::Separator) continue;
        EXPECT_EQ(entries[i].id, std::get<1>(expected[i])) << i;
        EXPECT_EQ(entries[i].text, std::get<2>(expected[i])) << i;
        EXPECT_TRUE(entries[i].enabled) << i;
        EXPECT_FALSE(entries[i].accelerator) << i;
    }

    // A second icon gets the next count.
    auto next = fw::new_tray_builder().spec().id;
    // E.g. after "4321-7" the next builder gets "4321-8"; this holds only when no other builder
    // was made in between.
    EXPECT_EQ(next, m[1].str() + "-" + std::to_string(std::stoul(m[2]) + 1));
}

// In-process the stop is a FatalStop exception; the inner handler checks its message and rethrows,
// so EXPECT_THROW still sees the type.
TEST(TrayBuild, MissingWindowIconIsAFatalStop) {
    auto app = build(context(tray_entry(), false));
    EXPECT_THROW(
        {
            try {
                (void)orvantine::create_tray(app);
            } catch (const fw::FatalStop& stop) {
                EXPECT_EQ(stop.message(), "the application context has no default window icon");
                throw;
            }
        },
        fw::FatalStop);
}

TEST(TrayBuildDeathTest, MissingWindowIconEndsTheProcessWithCode101) {
    // The "threadsafe" style runs the death test in a freshly executed copy of the test program
    // instead of a plain fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process must end with code 101 and standard error containing "no default window icon";
    // std::_Exit(0) is reached only when neither building nor running stopped it, and so fails the
    // expectation.
    EXPECT_EXIT(
        {
            auto builder = fw::new_app_builder();
            fw::set_setup_hook(builder, orvantine::create_tray);
            auto app = fw::build_app(std::move(builder), context(tray_entry(), false));
            if (app) fw::run_app(std::move(*app), nullptr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(101), "no default window icon");
}

// A menu event goes to every menu listener, whichever menu the item belongs to, while an icon
// event goes only to the icon with that id.
TEST(TrayDispatch, MenuEventsReachEveryListenerAndIconEventsOnlyTheirIcon) {
    auto app = build(context(tray_entry()));
    ASSERT_TRUE(orvantine::create_tray(app));

    // A second icon with its own menu and handlers, as a page could build one.
    std::vector<std::string> heard;
    auto item = fw::new_menu_item(app, "open", "Open the page", true, std::nullopt);
    ASSERT_TRUE(item);
    auto menu = fw::new_menu(app, {std::move(*item)});
    ASSERT_TRUE(menu);
    auto builder = fw::new_tray_builder();
    builder.menu(std::move(*menu))
        .on_menu_event(
            [&](const fw::AppHandle&, const fw::MenuEvent& e) { heard.push_back("menu " + e.id); })
        .on_tray_icon_event([&](const fw::TrayIcon& icon, const fw::TrayIconEvent& e) {
            heard.push_back("icon " + icon.id() + " " + e.id);
        });
    auto other = fw::build_tray(std::move(builder), app);
    ASSERT_TRUE(other);

    auto& inner = *app.inner();
    // One listener from create_tray and one from the builder above.
    ASSERT_EQ(inner.menu_listeners.size(), 2u);
    inner.on_menu_event("open");
    // "quit " with a trailing space matches no item, yet it still reaches the listeners, as the
    // expected "menu quit " shows.
    inner.on_menu_event("quit ");

    fw::TrayIconEvent e;
    e.id = other->id();
    inner.on_tray_event(e);
    e.id = "main";  // the framework's icon has no handler
    inner.on_tray_event(e);

    // Only the second icon's event is heard, with its id both as the icon's and as the event's;
    // the "main" event adds nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{"menu open", "menu quit ",
                                               "icon " + other->id() + " " + other->id()}));
}

TEST(TrayHandlers, WithoutAMainWindowNothingHappensAndNothingIsLogged) {
    // The debug filter on an unset variable would let even debug lines into the captured standard
    // error.
    fw::init_logger({.filter_var = "TRAY_TEST_LOG_UNSET", .default_filter = "debug"});
    auto app = build(context(tray_entry()));
    ASSERT_TRUE(orvantine::create_tray(app));
    // create_tray's icon is the last one made.
    std::string shell_icon = fw::headless::trays().back().spec.id;

    // An unchanged count means none of these calls created, showed or focused a window.
    auto mark = fw::headless::operations().size();
    testing::internal::CaptureStderr();
    orvantine::handle_tray_menu_event(app, {"open"});
    orvantine::handle_tray_menu_event(app, {"new_session"});
    orvantine::show_main_window(app);
    orvantine::open_new_session(app);
    fw::TrayIconEvent left_release;
    left_release.id = shell_icon;
    orvantine::handle_tray_icon_event(fw::TrayIcon(shell_icon, app.inner()), left_release);
    auto logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(logged, "");
    EXPECT_EQ(fw::headless::operations().size(), mark);
}

}  // namespace
