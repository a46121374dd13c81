/*
 * Manages tray icons created by pages, kept by id in trays_. Adding refuses ids that belong to the
 * application or are already taken, creates a native icon when the tray is visible, and installs a
 * handler in app.tray_handlers that forwards icon events as JSON to the page's channel. The first
 * add also subscribes to menu changes so tray menus are re-rendered; apply updates a native icon
 * in place or recreates it. Closing a tray's resource removes it on the main thread, provided its
 * id still names that tray.
 */
#include "core/page_trays.h"

#include "app_inner.h"
#include "framework/log.h"

namespace fw::detail {

namespace {

constexpr std::string_view kPageTraysLogTarget = "fw::tray";

// Left, and any value not listed, yield "Left".
std::string_view button_name(MouseButton b) {
    switch (b) {
        case MouseButton::Right:
            return "Right";
        case MouseButton::Middle:
            return "Middle";
        case MouseButton::Left:
            break;
    }
    return "Left";
}

// Click, and any value not listed, yield "Click".
std::string_view event_name(TrayIconEvent::Kind k) {
    switch (k) {
        case TrayIconEvent::Kind::DoubleClick:
            return "DoubleClick";
        case TrayIconEvent::Kind::Enter:
            return "Enter";
        case TrayIconEvent::Kind::Move:
            return "Move";
        case TrayIconEvent::Kind::Leave:
            return "Leave";
        case TrayIconEvent::Kind::Click:
            break;
    }
    return "Click";
}

// "button" is added only for clicks and double clicks, and "buttonState" only for clicks: "Down"
// when pressed, otherwise "Up". Example: releasing the left button gives type "Click", button
// "Left", buttonState "Up".
nlohmann::json event_json(const TrayIconEvent& e) {
    nlohmann::json out{
        {"type", event_name(e.kind)},
        {"id", e.id},
        {"position", {{"x", e.x}, {"y", e.y}}},
        {"rect", {{"x", e.rect_x}, {"y", e.rect_y}, {"width", e.rect_w}, {"height", e.rect_h}}}};
    if (e.kind == TrayIconEvent::Kind::Click || e.kind == TrayIconEvent::Kind::DoubleClick)
        out["button"] = button_name(e.button);
    if (e.kind == TrayIconEvent::Kind::Click)
        out["buttonState"] = e.state == ButtonState::Pressed ? "Down" : "Up";
    return out;
}

}  // namespace

// Does nothing once the application is gone. The id and the tray are captured by value so the
// check inside the lambda still works when it runs later.
void TrayResource::on_close() {
    auto app = app_.lock();
    if (!app) return;
    auto remove = [app, id = tray_->spec.id, tray = tray_] {
        // Only if the id still names this icon.
        if (app->page_trays.find(id) == tray) app->page_trays.remove(*app, id);
    };
    // Trays are changed on the main thread; from any other thread the removal is posted there.
    if (app->backend->on_main_thread()) {
        remove();
    } else {
        app->backend->post(std::move(remove));
    }
}

// Page trays are also registered in tray_handlers, so they are excluded first; after that, "main",
// the configured tray entry's id, or any other registered handler id marks an application icon.
bool PageTrays::is_application_icon(AppInner& app, const std::string& id) const {
    if (trays_.contains(id)) return false;
    if (id == "main") return true;
    if (const auto& entry = app.context.settings.app.tray_entry; entry && entry->id == id)
        return true;
    // tray_handlers is guarded by listeners_mutex, which is also held when handlers are added or
    // removed.
    std::lock_guard lk(app.listeners_mutex);
    return app.tray_handlers.contains(id);
}

// An empty result means the id may be used; an application id is reported before a duplicate page
// id.
std::string PageTrays::refusal(AppInner& app, const std::string& id) const {
    if (is_application_icon(app, id))
        return "the tray icon id \"" + id + "\" belongs to the application";
    if (trays_.contains(id)) return "a tray icon with the id \"" + id + "\" already exists";
    return {};
}

// A menu is rendered only when one is attached and not closed, so a closed menu leaves the spec
// without one.
PageTraySpec PageTrays::spec_of(AppInner& app, const PageTray& tray) {
    PageTraySpec spec{tray.spec, std::nullopt, tray.temp_dir};
    if (tray.menu && !tray.menu->closed) spec.menu = app.menus.rendering(app, tray.menu, "");
    return spec;
}

Result<void> PageTrays::add(AppInner& app, std::shared_ptr<PageTray> tray) {
    // The menu-change callback is registered on the first add only, so it is never registered
    // twice.
    if (!listening_) {
        listening_ = true;
        app.menus.on_change([](AppInner& a) { a.page_trays.menus_changed(a); });
    }
    const std::string id = tray->spec.id;
    // The id is checked before any native icon is created, so a refused add leaves nothing behind.
    if (auto why = refusal(app, id); !why.empty()) return fail(why);
    // A hidden tray gets no native icon but is still stored, with its handler, so apply can show
    // it later.
    if (tray->visible) {
        auto native = app.backend->create_page_tray(spec_of(app, *tray));
        if (!native) return std::unexpected(native.error());
        tray->native = std::move(*native);
    }
    {
        std::lock_guard lk(app.listeners_mutex);
        // The handler holds only a weak reference, so it does not keep a removed tray alive;
        // events are dropped once the tray is gone or its channel is closed.
        app.tray_handlers[id] = [weak = std::weak_ptr<PageTray>(tray)](const TrayIcon&,
                                                                       const TrayIconEvent& e) {
            if (auto t = weak.lock(); t && t->handler.is_open()) t->handler.send(event_json(e));
        };
    }
    // Stored only after native creation succeeded, so a failed creation leaves neither the tray
    // nor its handler.
    trays_[id] = std::move(tray);
    return {};
}

std::shared_ptr<PageTray> PageTrays::find(const std::string& id) const {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
}

// An unknown id does nothing. The map entry and the handler are removed before the native icon is
// destroyed, last.
void PageTrays::remove(AppInner& app, const std::string& id) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    auto tray = std::move(it->second);
    trays_.erase(it);
    {
        std::lock_guard lk(app.listeners_mutex);
        app.tray_handlers.erase(id);
    }
    tray->native.reset();
}

// A hidden tray just drops its native icon. A visible one is updated in place when possible; if
// there is no native icon or update returns false, a new one is created, and if that fails the
// tray is left with none.
Result<void> PageTrays::apply(AppInner& app, PageTray& tray) {
    if (!tray.visible) {
        tray.native.reset();
        return {};
    }
    auto spec = spec_of(app, tray);
    if (tray.native && tray.native->update(spec)) return {};
    tray.native.reset();
    auto native = app.backend->create_page_tray(spec);
    if (!native) return std::unexpected(native.error());
    tray.native = std::move(*native);
    return {};
}

// Trays without a menu are skipped. A closed menu is detached first, so the icon is reapplied
// without it. A failing tray is logged and the loop goes on to the next.
void PageTrays::menus_changed(AppInner& app) {
    for (auto& [id, tray] : trays_) {
        if (!tray->menu) continue;
        if (tray->menu->closed) tray->menu.reset();
        if (auto r = apply(app, *tray); !r)
            log_warn(kPageTraysLogTarget, "tray icon {}: {}", id, r.error().text());
    }
}

}  // namespace fw::detail
