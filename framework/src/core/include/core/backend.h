#pragma once

// The platform layer behind the application: one implementation per platform (GTK, headless).
// The core calls every method on the main thread, except post() and on_main_thread().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/error.h"
#include "framework/menu_view.h"
#include "framework/tray.h"
#include "framework/window_settings.h"

namespace fw::detail {

// What the core hands the backend to create a window with.
struct WindowCreateSpec {
    WindowSettings settings;
    std::string url;                 // resolved page address
    std::string data_directory;      // the web engine's data folder
    std::optional<OwnedImage> icon;  // the default window icon
    std::string app_protocol;        // scheme of the framework's own protocol
    std::string identifier;          // the application identifier
};

// A page-made menu handed to a window to show. `activate` is called on the main thread, after
// the platform's own event has been handled, with the key of the item the user chose.
struct MenuRendering {
    MenuView menu;
    std::function<void(std::uint64_t item_key)> activate;
};

// A point in a window's content area, in logical pixels.
struct MenuAnchor {
    double x = 0;
    double y = 0;
};

// What the "about" item of a page-made menu shows.
struct AboutInfo {
    std::string name;
    std::string version;
};

// Window geometry in physical pixels, as the desktop reports it.
struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};
struct PixelRect {
    PixelPoint position;
    PixelSize size;
    bool contains(PixelPoint p) const {
        return p.x >= position.x && p.y >= position.y &&
               std::int64_t{p.x} < std::int64_t{position.x} + size.width &&
               std::int64_t{p.y} < std::int64_t{position.y} + size.height;
    }
    bool operator==(const PixelRect&) const = default;
};

// The window's frame (decorations included) and its content area.
struct WindowGeometry {
    PixelRect outer;
    PixelRect inner;
    double scale_factor = 1.0;
};

struct WindowFlags {
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = false;
    bool enabled = true;
    bool always_on_top = false;
};

struct MonitorInfo {
    std::string name;
    PixelRect bounds;
    PixelRect work_area;
    double scale_factor = 1.0;
    bool primary = false;
    // The monitor that holds most of the window.
    bool current = false;
};

class NativeWindow {
  public:
    virtual ~NativeWindow() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> eval(const std::string& script) = 0;
    // Delivers a bridge message (JSON text) to the document `page_id` of this window's web view;
    // dropped when that document is gone.
    virtual void send_to_page(const std::string& /*page_id*/, const std::string& /*message*/) {}

    virtual std::string title() = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual WindowGeometry geometry() = 0;
    virtual WindowFlags flags() = 0;
    // "light" or "dark".
    virtual std::string theme() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    // The monitors of the window's display, and the pointer's place on it.
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual PixelPoint cursor_position() = 0;
    // The web view's place inside the window's content area, and its size.
    virtual PixelRect webview_bounds() = 0;
    // Opens the web inspector, or closes it when open.
    virtual Result<void> toggle_devtools() = 0;
    // A window that showed an empty page in place of a document held back loads its start page
    // again.
    virtual void resume_page() {}

    // Page-made menus. The menu bar, or none; a popup at the point or at the pointer; a menu
    // that changed while shown (the bar or the popup with its key shows the new form); a menu
    // that is gone (a popup showing it closes).
    virtual Result<void> set_menu_bar(std::optional<MenuRendering> /*menu*/) {
        return fail("menus are not supported by this platform layer");
    }
    virtual Result<void> popup_menu(MenuRendering /*menu*/, std::optional<MenuAnchor> /*at*/) {
        return fail("menus are not supported by this platform layer");
    }
    virtual void refresh_menu(const MenuRendering& /*menu*/) {}
    virtual void drop_menu(std::uint64_t /*menu_key*/) {}
    // A predefined item's action on this window: "copy", "cut", "paste", "select_all", "undo",
    // "redo", "minimize", "maximize", "fullscreen", "about".
    virtual Result<void> run_menu_action(const std::string& /*action*/,
                                         const AboutInfo& /*about*/) {
        return fail("menus are not supported by this platform layer");
    }
};

// One call from a page, as the platform layer received it. `frame_url` is the address of the frame
// that sent it, as the web engine knows it; `page_id` names that frame's current document.
// `frame_origin` is the document's origin as the engine serialises it ("null" when opaque), where
// the platform tells it.
struct PageMessage {
    std::string window_label;
    std::string webview_label;
    std::string page_id;
    std::string frame_url;
    std::string body;
    std::optional<std::string> frame_origin;
};

// A document began in a frame of a window's web view.
struct PageDocument {
    std::string window_label;
    std::string page_id;
    std::string url;
    bool main_frame = false;
};

// What a window does with a document that arrives in a frame: show it; not yet (an empty page in
// its place until the window is resumed); or never.
enum class PageAdmission { Show, Hold, Refuse };

// Answers the call with the reply's JSON text; called once, on the main thread.
using PageReply = std::function<void(std::string reply)>;

// A page-made tray icon: the tray's settings, with the page's menu (if any) in place of
// `tray.menu`, and the folder for icon files that some hosts want.
struct PageTraySpec {
    TraySpec tray;
    std::optional<MenuRendering> menu;
    std::string temp_dir;
};

class NativeTray {
  public:
    virtual ~NativeTray() = default;
    // A page-made icon's new settings. A platform that cannot change an icon in place fails, and
    // the core creates it anew.
    virtual Result<void> update(const PageTraySpec& /*spec*/) {
        return fail("tray icons are not changed in place by this platform layer");
    }
};

// Calls from the backend into the core, always on the main thread.
struct BackendEvents {
    // The loop is ready: the core creates the configured windows and runs the set-up hook.
    std::function<void()> ready;
    // A window event; for a close request the core returns true when the close was prevented.
    std::function<bool(const std::string& label, WindowEventKind kind)> window_event;
    // A click on any menu item of the application.
    std::function<void(const std::string& item_id)> menu_event;
    // An event of a tray icon.
    std::function<void(const TrayIconEvent& event)> tray_event;
    // A page's call.
    std::function<void(PageMessage message, PageReply reply)> page_message;
    // A document is gone (its frame loaded another page or was destroyed).
    std::function<void(const std::string& page_id)> page_gone;
    // A document's response has arrived, or a main-frame document committed: may it stay?
    std::function<PageAdmission(const std::string& window_label, const std::string& url,
                                bool main_frame)>
        admit_document;
    // A document began, before any of its scripts ran.
    std::function<void(const PageDocument& document)> page_began;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Runs the event loop on the calling thread until quit().
    virtual void run(BackendEvents events) = 0;
    virtual void quit() = 0;
    // Queues the function to the loop, first in first out; false once the loop has ended.
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;

    virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowCreateSpec& spec) = 0;
    virtual Result<std::unique_ptr<NativeTray>> create_tray(const TraySpec& spec) = 0;
    // A page-made icon; where the platform shows no page menu on tray icons, without its menu.
    virtual Result<std::unique_ptr<NativeTray>> create_page_tray(const PageTraySpec& spec) {
        return create_tray(spec.tray);
    }
};

// Defined by the one backend library the executable links.
std::unique_ptr<Backend> make_platform_backend();
// The framework's own command groups: they sit above the core, so the backend library hands
// them in with the platform, as plug-ins hand in their tables.
std::vector<CommandGroup> builtin_command_groups();

}  // namespace fw::detail
