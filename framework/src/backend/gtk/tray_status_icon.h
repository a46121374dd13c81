#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/tray.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace fw::detail::gtk {

// The fallback while no host shows the tray item: an icon in the X system tray. It opens its menu
// on a right press, and on a left press when the icon is set to do so; the release of that press
// over the icon still reaches the icon's handler, although the open menu holds the pointer.
class StatusIconFallback {
  public:
    struct Callbacks {
        std::function<void(const std::string& item_id)> menu_event;
        std::function<void(const TrayIconEvent& event)> tray_event;
    };

    // Nothing is created without a display; create() is null then.
    static std::unique_ptr<StatusIconFallback> create(const TraySpec& spec, Callbacks callbacks);
    ~StatusIconFallback();
    StatusIconFallback(const StatusIconFallback&) = delete;
    StatusIconFallback& operator=(const StatusIconFallback&) = delete;

    void set_visible(bool visible);

  private:
    StatusIconFallback(const TraySpec& spec, Callbacks callbacks);
    void build_menu(const Menu& menu);
    void on_button(int button, int type, unsigned time, double x, double y, void* event);
    // True when the release was the icon's and is not for the menu.
    bool on_menu_release(int button, double x, double y);

    TraySpec spec_;
    std::shared_ptr<Callbacks> callbacks_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    // The press that opened the menu, until its release.
    std::optional<TrayIconEvent> held_;
};

}  // namespace fw::detail::gtk
