// Page-made menus in a real GTK window: the bar shows above the web view, its items answer the
// keyboard and their accelerators, a popup takes a keyboard choice, and a popup rebuilt while
// shown still delivers the item chosen. Keys are typed with xdotool from a helper thread while
// the main context runs.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "backend/gtk/gtk_window.h"
#include "backend/gtk/window_menus.h"

namespace fw::detail::gtk {
namespace {

using namespace std::chrono_literals;

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
}

// Types the keys (xdotool's names) while the main context keeps running.
void type_keys(const std::string& keys) {
    auto typed = std::async(std::launch::async, [keys] {
        return std::system(("xdotool key --delay 60 " + keys).c_str());
    });
    pump_until([&] { return typed.wait_for(0ms) == std::future_status::ready; }, 20s);
    ASSERT_EQ(typed.get(), 0);
}

MenuItemView item(std::uint64_t key, std::string id, std::string text,
                  std::string accelerator = {}) {
    MenuItemView v;
    v.key = key;
    v.id = std::move(id);
    v.text = std::move(text);
    v.accelerator = std::move(accelerator);
    return v;
}

class PageMenusInAWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        WindowCreateSpec spec;
        spec.settings.title = "page-menu-test";
        spec.settings.width = 400;
        spec.settings.height = 300;
        spec.settings.x = 0;
        spec.settings.y = 0;
        spec.url = "about:blank";
        spec.data_directory =
            (std::filesystem::temp_directory_path() / "page-menu-gtk-test").string();
        auto w = create_gtk_window(spec, [](const std::string&, WindowEventKind) { return false; });
        ASSERT_TRUE(w) << w.error().text();
        window_ = std::move(*w);
        pump_until([] { return false; }, 500ms);
        ASSERT_TRUE(window_->focus());
        pump_until([] { return false; }, 300ms);
    }

    MenuRendering rendering(std::uint64_t key, std::vector<MenuItemView> items) {
        MenuRendering r;
        r.menu.key = key;
        r.menu.items = std::move(items);
        r.activate = [this](std::uint64_t k) { chosen_.push_back(k); };
        return r;
    }

    std::vector<std::uint64_t> wait_chosen(std::size_t n) {
        pump_until([&] { return chosen_.size() >= n; }, 5s);
        return chosen_;
    }

    std::unique_ptr<NativeWindow> window_;
    std::vector<std::uint64_t> chosen_;
};

TEST_F(PageMenusInAWindow, BarItemsAnswerTheKeyboardAndTheirAccelerators) {
    MenuItemView file = item(10, "file", "File");
    file.kind = MenuItemView::Kind::Submenu;
    file.items = {item(11, "hello", "Hello")};
    ASSERT_TRUE(window_->set_menu_bar(rendering(1, {file, item(12, "top", "Top", "Ctrl+T")})));
    pump_until([] { return false; }, 300ms);

    type_keys("ctrl+t");
    EXPECT_EQ(wait_chosen(1), (std::vector<std::uint64_t>{12}));
    // F10 opens the bar's first menu; its one item is chosen.
    type_keys("F10 Down Return");
    EXPECT_EQ(wait_chosen(2), (std::vector<std::uint64_t>{12, 11}));

    // The bar shown again without the accelerator: the key does nothing any more.
    ASSERT_TRUE(window_->set_menu_bar(rendering(1, {file, item(12, "top", "Top")})));
    type_keys("ctrl+t");
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(chosen_.size(), 2u);
    ASSERT_TRUE(window_->set_menu_bar(std::nullopt));
}

TEST_F(PageMenusInAWindow, PopupTakesAKeyboardChoiceAlsoWhenRebuiltWhileShown) {
    ASSERT_TRUE(window_->popup_menu(rendering(2, {item(21, "a", "A"), item(22, "b", "B")}),
                                    MenuAnchor{20, 20}));
    pump_until([] { return false; }, 300ms);
    type_keys("Down Down Return");
    EXPECT_EQ(wait_chosen(1), (std::vector<std::uint64_t>{22}));

    ASSERT_TRUE(window_->popup_menu(rendering(2, {item(21, "a", "A")}), std::nullopt));
    pump_until([] { return false; }, 300ms);
    // Changed while shown: an item comes in front.
    window_->refresh_menu(rendering(2, {item(23, "new", "New"), item(21, "a", "A")}));
    pump_until([] { return false; }, 200ms);
    type_keys("Down Return");
    EXPECT_EQ(wait_chosen(2), (std::vector<std::uint64_t>{22, 23}));
}

TEST(GdkAccelerator, CanonicalTextBecomesKeyAndModifiers) {
    struct Case {
        std::string text;
        guint key;
        unsigned mods;
    };
    for (const auto& c : std::vector<Case>{
             {"Ctrl+S", GDK_KEY_s, GDK_CONTROL_MASK},
             {"Ctrl+Alt+Shift+Super+F5", GDK_KEY_F5,
              GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK},
             {"PageDown", GDK_KEY_Page_Down, 0},
             {"Shift+Plus", GDK_KEY_plus, GDK_SHIFT_MASK},
             {"Ctrl+1", GDK_KEY_1, GDK_CONTROL_MASK},
         }) {
        guint key = 0;
        GdkModifierType mods{};
        ASSERT_TRUE(gdk_accelerator(c.text, &key, &mods)) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(static_cast<unsigned>(mods), c.mods) << c.text;
    }
}

}  // namespace
}  // namespace fw::detail::gtk
