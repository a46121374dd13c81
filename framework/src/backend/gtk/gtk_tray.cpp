#include "backend/gtk/gtk_tray.h"

namespace fw::detail::gtk {

namespace {
class PlaceholderTray : public NativeTray {};
}  // namespace

Result<std::unique_ptr<NativeTray>> create_gtk_tray(const TraySpec&, std::shared_ptr<TrayCallbacks>) {
    return std::unique_ptr<NativeTray>(std::make_unique<PlaceholderTray>());
}

}  // namespace fw::detail::gtk
