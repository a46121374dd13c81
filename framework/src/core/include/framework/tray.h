/*
 * Declares the values a tray icon is made from and talks with: flat menus of item and separator
 * entries, the events a tray icon and its menu deliver, and a builder that gathers a TraySpec
 * together with one menu handler and one icon handler. Each builder setter replaces one field and
 * returns the builder, so calls chain and the last call for a field wins. build_tray consumes the
 * finished builder and routes each icon event by the spec's id to the icon handler.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/error.h"

namespace fw {

class AppHandle;

struct MenuEvent {
    std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

// One pointer event on a tray icon; `id` is the icon's TraySpec id, the key under which build_tray
// registers that icon's handler.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string id;  // the icon's id
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
    double x = 0, y = 0;                                    // pointer position
    double rect_x = 0, rect_y = 0, rect_w = 0, rect_h = 0;  // the icon's rectangle
};

// A single entry of a flat menu: Kind picks an item or a separator, and an absent accelerator
// means the entry has none.
struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

// Holds one entry unchanged after construction; new_menu_item and new_menu_separator make them for
// an application.
class MenuItem {
  public:
    explicit MenuItem(MenuEntry entry) : entry_(std::move(entry)) {}
    const MenuEntry& entry() const { return entry_; }

  private:
    MenuEntry entry_;
};

// Keeps plain entries rather than MenuItems, so one of these menus has no nested submenus.
class Menu {
  public:
    Menu(std::string id, std::vector<MenuEntry> entries)
        : id_(std::move(id)), entries_(std::move(entries)) {}
    const std::string& id() const { return id_; }
    const std::vector<MenuEntry>& entries() const { return entries_; }

  private:
    std::string id_;
    std::vector<MenuEntry> entries_;
};

Result<MenuItem> new_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator);
Result<MenuItem> new_menu_separator(const AppHandle& app);
Result<Menu> new_menu(const AppHandle& app, std::vector<MenuItem> items);

class TrayIcon;
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

// A tray icon the framework keeps until the application ends.
class TrayIcon {
  public:
    // `app_inner` is a type-erased shared pointer, so each icon shares ownership of the
    // application state it was built for.
    TrayIcon(std::string id, std::shared_ptr<void> app_inner);
    const std::string& id() const { return id_; }
    AppHandle app_handle() const;

  private:
    std::string id_;
    std::shared_ptr<void> app_inner_;
};

// What build_tray turns into an icon; only `id` is always set, and the image and menu may be
// absent.
struct TraySpec {
    std::string id;
    std::optional<OwnedImage> image;
    std::optional<Menu> menu;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    bool icon_as_template = false;
    bool show_menu_on_left_click = true;
};

class TrayBuilder {
  public:
    // The constructor's id can still be replaced by id() before the builder is built.
    explicit TrayBuilder(std::string id) { spec_.id = std::move(id); }
    TrayBuilder& id(std::string v) {
        spec_.id = std::move(v);
        return *this;
    }
    TrayBuilder& icon(OwnedImage image) {
        spec_.image = std::move(image);
        return *this;
    }
    TrayBuilder& menu(Menu m) {
        spec_.menu = std::move(m);
        return *this;
    }
    TrayBuilder& tooltip(std::string v) {
        spec_.tooltip = std::move(v);
        return *this;
    }
    TrayBuilder& title(std::string v) {
        spec_.title = std::move(v);
        return *this;
    }
    TrayBuilder& icon_as_template(bool v) {
        spec_.icon_as_template = v;
        return *this;
    }
    TrayBuilder& show_menu_on_left_click(bool v) {
        spec_.show_menu_on_left_click = v;
        return *this;
    }
    // Replaces any earlier handler: a builder carries at most one handler of each kind.
    TrayBuilder& on_menu_event(MenuEventHandler h) {
        menu_handler_ = std::move(h);
        return *this;
    }
    TrayBuilder& on_tray_icon_event(TrayIconEventHandler h) {
        icon_handler_ = std::move(h);
        return *this;
    }

    // The non-const accessors let the spec and handlers be moved out when the builder is consumed.
    const TraySpec& spec() const { return spec_; }
    TraySpec& spec() { return spec_; }
    MenuEventHandler& menu_handler() { return menu_handler_; }
    TrayIconEventHandler& icon_handler() { return icon_handler_; }

  private:
    TraySpec spec_;
    MenuEventHandler menu_handler_;
    TrayIconEventHandler icon_handler_;
};

// A builder with a generated id (the process id and a running count, joined by a hyphen) and the
// defaults: menu on a left click.
TrayBuilder new_tray_builder();

// Creates the icon; appends the menu handler to the application-wide menu listeners and registers
// the icon handler under the icon's id.
Result<TrayIcon> build_tray(TrayBuilder builder, const AppHandle& app);

}  // namespace fw
