#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/tray.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace fw::detail::gtk {

// A menu exported on the session bus under the object path through the dbusmenu protocol. A
// click on an item is answered on the bus first; the item's id is handed to on_click afterwards,
// from the main context.
class DbusMenuExport {
  public:
    DbusMenuExport(const std::string& object_path, const Menu& menu,
                   std::function<void(const std::string& item_id)> on_click);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

    const std::string& object_path() const { return object_path_; }

  private:
    std::string object_path_;
    DbusmenuServer* server_ = nullptr;
    // Shared with the signal handlers, which may still fire from a queued idle.
    std::shared_ptr<std::function<void(const std::string&)>> on_click_;
};

}  // namespace fw::detail::gtk
