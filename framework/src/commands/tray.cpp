// The "tray" group: tray icons that pages make, StatusNotifierItems like the application's own,
// each held in the resource table. The application's own icons ("main" and the ones it builds)
// are not the page's to take over or remove.

#include "commands/groups.h"
#include "core/app_state.h"
#include "framework/value_readers.h"
#include "menu_items.h"

namespace fw::detail {

namespace {

using json = nlohmann::json;

// Every member is optional; new_tray fills defaults for the missing ones.
struct NewTrayArgs {
    std::optional<std::string> id;
    std::optional<IconSource> icon;
    std::optional<ResourceId> menu;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<bool> show_menu_on_left_click;
    std::optional<bool> icon_as_template;
    std::optional<std::string> temp_dir_path;
    Channel handler;
};

struct IdArgs {
    std::string id;
};

struct TrayIconArgs {
    ResourceId rid = 0;
    std::optional<IconSource> icon;
};

struct MenuArgs {
    ResourceId rid = 0;
    std::optional<ResourceId> menu;
};

struct TrayTextArgs {
    ResourceId rid = 0;
    std::optional<std::string> text;
};

struct TrayFlagArgs {
    ResourceId rid = 0;
    bool value = false;
};

// The icon behind the handle, while the page has not removed it.
Result<std::shared_ptr<PageTray>> tray_of(CommandContext& c, ResourceId rid) {
    auto r = get_resource<TrayResource>(c.app, rid);
    if (!r) return std::unexpected(r.error());
    const auto& tray = (*r)->tray();
    if (page_trays(c.app).find(tray->spec.id) != tray)
        return fail("the tray icon \"" + tray->spec.id + "\" has been removed");
    return tray;
}

// Accepts any node held by a MenuResource; the node's kind is not checked here.
Result<std::shared_ptr<MenuNode>> menu_of(CommandContext& c, ResourceId rid) {
    auto node = get_resource<MenuResource>(c.app, rid);
    if (!node) return std::unexpected(node.error());
    return (*node)->node();
}

// Pushes the tray's current spec to the live icon; each setter that changes something visible
// calls this after changing it.
CommandResult applied(CommandContext& c, PageTray& tray) {
    auto& app = *c.app.inner();
    if (auto r = page_trays(c.app).apply(app, tray); !r) return command_failed(r.error());
    return nullptr;
}

CommandResult new_tray(CommandContext& c, NewTrayArgs a) {
    auto& app = *c.app.inner();
    auto tray = std::make_shared<PageTray>();
    // With no "id", new_tray_builder supplies a fresh one.
    tray->spec.id = a.id ? *a.id : new_tray_builder().spec().id;
    // Refusal is checked before anything else is resolved, so a taken or application id fails
    // without touching the icon resource.
    if (auto why = page_trays(c.app).refusal(app, tray->spec.id); !why.empty())
        return command_failed(why);
    auto icon = resolve_icon(c.app, a.icon);
    if (!icon) return bad_arguments(icon.error().text());
    tray->spec.image = std::move(*icon);
    tray->spec.tooltip = std::move(a.tooltip);
    tray->spec.title = std::move(a.title);
    // Defaults: the menu shows on left click, the icon is not a template, and the temp folder is
    // "".
    tray->spec.show_menu_on_left_click = a.show_menu_on_left_click.value_or(true);
    tray->spec.icon_as_template = a.icon_as_template.value_or(false);
    tray->temp_dir = a.temp_dir_path.value_or("");
    tray->handler = a.handler;
    if (a.menu) {
        auto menu = menu_of(c, *a.menu);
        if (!menu) return command_failed(menu.error());
        tray->menu = *menu;
    }
    // The icon is registered before its handle is made. If the handle cannot be added, the icon is
    // removed again so no icon is left that the page cannot reach.
    if (auto r = page_trays(c.app).add(app, tray); !r) return command_failed(r.error());
    auto rid = add_resource(c.app, std::make_shared<TrayResource>(tray, c.app.inner()), c.page_id);
    if (!rid) {
        page_trays(c.app).remove(app, tray->spec.id);
        return command_failed(rid.error());
    }
    tray->rid = *rid;
    // Returns both the handle and the id, which the page may not have chosen itself.
    return json{{"rid", tray->rid}, {"id", tray->spec.id}};
}

CommandResult get_by_id(CommandContext& c, IdArgs a) {
    // An unknown id answers null rather than failing.
    auto tray = page_trays(c.app).find(a.id);
    if (!tray) return nullptr;
    // The open handle on it, if there is one; else a new one.
    if (auto r = get_resource<TrayResource>(c.app, tray->rid); r && (*r)->tray() == tray)
        return tray->rid;
    // A new handle is made when the stored rid no longer leads to this tray, for example after the
    // page closed it. The tray keeps the latest rid.
    auto rid = add_resource(c.app, std::make_shared<TrayResource>(tray, c.app.inner()), c.page_id);
    if (!rid) return command_failed(rid.error());
    tray->rid = *rid;
    return tray->rid;
}

CommandResult remove_by_id(CommandContext& c, IdArgs a) {
    auto& app = *c.app.inner();
    // Application icons are refused before the existence check, so their message differs from that
    // of an unknown id.
    if (page_trays(c.app).is_application_icon(app, a.id))
        return command_failed("the tray icon \"" + a.id +
                              "\" belongs to the application and cannot be removed");
    if (!page_trays(c.app).find(a.id))
        return command_failed("no tray icon has the id \"" + a.id + "\"");
    // Open handles stay valid as resources, but tray_of refuses them from now on.
    page_trays(c.app).remove(app, a.id);
    return nullptr;
}

CommandResult set_tray_icon(CommandContext& c, TrayIconArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    auto icon = resolve_icon(c.app, a.icon);
    if (!icon) return bad_arguments(icon.error().text());
    (*tray)->spec.image = std::move(*icon);
    return applied(c, **tray);
}

CommandResult set_menu(CommandContext& c, MenuArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    std::shared_ptr<MenuNode> menu;
    if (a.menu) {
        auto m = menu_of(c, *a.menu);
        if (!m) return command_failed(m.error());
        menu = *m;
    }
    (*tray)->menu = std::move(menu);
    return applied(c, **tray);
}

CommandResult set_tooltip(CommandContext& c, TrayTextArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    (*tray)->spec.tooltip = std::move(a.text);
    return applied(c, **tray);
}

CommandResult set_tray_title(CommandContext& c, TrayTextArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    (*tray)->spec.title = std::move(a.text);
    return applied(c, **tray);
}

CommandResult set_visible(CommandContext& c, TrayFlagArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    // An unchanged value returns early and skips applied.
    if ((*tray)->visible == a.value) return nullptr;
    (*tray)->visible = a.value;
    return applied(c, **tray);
}

CommandResult set_show_menu_on_left_click(CommandContext& c, TrayFlagArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    (*tray)->spec.show_menu_on_left_click = a.value;
    return applied(c, **tray);
}

// Template icons are a look of another platform: kept, shown as they are.
CommandResult set_icon_as_template(CommandContext& c, TrayFlagArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    (*tray)->spec.icon_as_template = a.value;
    // Only the stored flag changes; applied is not called.
    return nullptr;
}

CommandResult set_temp_dir_path(CommandContext& c, TrayTextArgs a) {
    auto tray = tray_of(c, a.rid);
    if (!tray) return command_failed(tray.error());
    (*tray)->temp_dir = a.text.value_or("");
    return applied(c, **tray);
}

}  // namespace

CommandGroup tray_commands() {
    using namespace readers;
    // Every tray command runs on the main thread.
    constexpr auto main_thread = RunOn::MainThread;
    auto u32 = as_u32;
    // Both helpers build a "rid" argument plus one named member. The page-facing names ("path",
    // "onLeft", "asTemplate") differ from the command names.
    auto text_row = [](const char* name) {
        return std::vector<detail::ArgRow<TrayTextArgs>>{
            arg("rid", &TrayTextArgs::rid, as_u32),
            optional_arg(name, &TrayTextArgs::text, as_text)};
    };
    auto flag_row = [](const char* name) {
        return std::vector<detail::ArgRow<TrayFlagArgs>>{arg("rid", &TrayFlagArgs::rid, as_u32),
                                                         arg(name, &TrayFlagArgs::value, as_flag)};
    };
    return {
        "tray",
        {
            command<NewTrayArgs>(
                "new", main_thread,
                {optional_arg("id", &NewTrayArgs::id, as_text),
                 optional_arg("icon", &NewTrayArgs::icon, read_icon),
                 optional_arg("menu", &NewTrayArgs::menu, u32),
                 optional_arg("tooltip", &NewTrayArgs::tooltip, as_text),
                 optional_arg("title", &NewTrayArgs::title, as_text),
                 optional_arg("showMenuOnLeftClick", &NewTrayArgs::show_menu_on_left_click,
                              as_flag),
                 optional_arg("iconAsTemplate", &NewTrayArgs::icon_as_template, as_flag),
                 optional_arg("tempDirPath", &NewTrayArgs::temp_dir_path, as_text),
                 optional_arg("handler", &NewTrayArgs::handler, as_channel)},
                new_tray),
            command<IdArgs>("get_by_id", main_thread, {arg("id", &IdArgs::id, as_text)}, get_by_id),
            command<IdArgs>("remove_by_id", main_thread, {arg("id", &IdArgs::id, as_text)},
                            remove_by_id),
            command<TrayIconArgs>("set_icon", main_thread,
                                  {arg("rid", &TrayIconArgs::rid, u32),
                                   optional_arg("icon", &TrayIconArgs::icon, read_icon)},
                                  set_tray_icon),
            command<MenuArgs>(
                "set_menu", main_thread,
                {arg("rid", &MenuArgs::rid, u32), optional_arg("menu", &MenuArgs::menu, u32)},
                set_menu),
            command<TrayTextArgs>("set_tooltip", main_thread, text_row("tooltip"), set_tooltip),
            command<TrayTextArgs>("set_title", main_thread, text_row("title"), set_tray_title),
            command<TrayFlagArgs>("set_visible", main_thread, flag_row("visible"), set_visible),
            command<TrayFlagArgs>("set_show_menu_on_left_click", main_thread, flag_row("onLeft"),
                                  set_show_menu_on_left_click),
            command<TrayFlagArgs>("set_icon_as_template", main_thread, flag_row("asTemplate"),
                                  set_icon_as_template),
            command<TrayTextArgs>("set_temp_dir_path", main_thread, text_row("path"),
                                  set_temp_dir_path),
        }};
}

}  // namespace fw::detail
