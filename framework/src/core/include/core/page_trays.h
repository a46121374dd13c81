#pragma once

// Tray icons that pages make, beside the application's own: each with the page's menu, a channel
// for its icon events, and a native icon while it is visible. Main thread only.

#include <map>
#include <memory>
#include <string>

#include "core/backend.h"
#include "core/page_menu.h"

namespace fw::detail {

class AppInner;

struct PageTray {
    TraySpec spec;
    std::shared_ptr<MenuNode> menu;
    bool visible = true;
    std::string temp_dir;
    Channel handler;
    ResourceId rid = 0;  // the page's handle
    std::unique_ptr<NativeTray> native;
};

// The page's handle on its icon; closing it (or the page going) removes the icon.
class TrayResource : public Resource {
  public:
    static constexpr std::string_view kKind = "tray";
    TrayResource(std::shared_ptr<PageTray> tray, std::weak_ptr<AppInner> app)
        : tray_(std::move(tray)), app_(std::move(app)) {}
    std::string_view kind() const override { return kKind; }
    void on_close() override;
    const std::shared_ptr<PageTray>& tray() const { return tray_; }

  private:
    std::shared_ptr<PageTray> tray_;
    std::weak_ptr<AppInner> app_;
};

class PageTrays {
  public:
    // Why a page may not use the id ("main", the application's own icons, one already made);
    // empty when it may.
    std::string refusal(AppInner& app, const std::string& id) const;
    // Whether the id is one of the application's own icons.
    bool is_application_icon(AppInner& app, const std::string& id) const;

    Result<void> add(AppInner& app, std::shared_ptr<PageTray> tray);
    std::shared_ptr<PageTray> find(const std::string& id) const;
    void remove(AppInner& app, const std::string& id);
    // Shows the icon's changed settings.
    Result<void> apply(AppInner& app, PageTray& tray);

  private:
    PageTraySpec spec_of(AppInner& app, const PageTray& tray);
    void menus_changed(AppInner& app);

    std::map<std::string, std::shared_ptr<PageTray>> trays_;
    bool listening_ = false;
};

}  // namespace fw::detail
