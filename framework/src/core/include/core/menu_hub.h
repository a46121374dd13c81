#pragma once

// Where page-made menus are shown (window menu bars, the application menu, popups) and what a
// click on one of their items does. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/page_menu.h"

namespace fw::detail {

class AppInner;

class MenuHub {
  public:
    // Gives the window the menu as its bar (none takes the window's own bar off, and the
    // application menu shows again if there is one); returns the window's previous own menu.
    Result<std::shared_ptr<MenuNode>> set_window_menu(AppInner& app, const std::string& label,
                                                      std::shared_ptr<MenuNode> menu);
    // The bar of every window that has none of its own; returns the previous one.
    Result<std::shared_ptr<MenuNode>> set_app_menu(AppInner& app, std::shared_ptr<MenuNode> menu);
    Result<void> popup(AppInner& app, const std::string& label, std::shared_ptr<MenuNode> menu,
                       std::optional<MenuAnchor> at);

    // A menu or item changed: every place that shows a menu shows its new form.
    void changed(AppInner& app);
    // The menu's resource has gone: it leaves every place that shows it.
    void close_menu(AppInner& app, const std::shared_ptr<MenuNode>& menu);
    // Called with every change, after the windows have been updated (tray menus follow here).
    void on_change(std::function<void(AppInner&)> listener);

    // The menu as a platform shows it in the window `label` ("" for none), with its clicks bound
    // to activate().
    MenuRendering rendering(AppInner& app, const std::shared_ptr<MenuNode>& menu,
                            const std::string& label);
    // A click on the item with that key in the menu. Dropped when the menu has gone, or the
    // item is no longer in it or is disabled: a click may be on its way while the page changes
    // the menu.
    void activate(AppInner& app, const std::weak_ptr<MenuNode>& menu, std::uint64_t item_key,
                  const std::string& label);

  private:
    void apply_bars(AppInner& app);
    void run_predefined(AppInner& app, const MenuNode& item, const std::string& label);

    std::map<std::string, std::shared_ptr<MenuNode>> window_menus_;
    std::shared_ptr<MenuNode> app_menu_;
    std::set<std::string> bars_shown_;
    std::map<std::string, std::shared_ptr<MenuNode>> popups_;
    std::vector<std::function<void(AppInner&)>> listeners_;
};

}  // namespace fw::detail
