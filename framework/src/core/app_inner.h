#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/backend.h"
#include "core/channels.h"
#include "core/menu_hub.h"
#include "core/page_events.h"
#include "core/page_trays.h"
#include "framework/app.h"
#include "framework/plugin.h"
#include "resource_table.h"
#include "router.h"

namespace fw {

struct AppBuilder::State {
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup_hook = [](App&) -> Result<void> { return {}; };
    std::vector<WindowEventHandler> window_handlers;
    bool local_server_proof = false;
};

namespace detail {

// Whether a document of the front-end location was served by the application's own server.
enum class PageStanding { Verified, NotYetVerified, Foreign };

class AppInner : public std::enable_shared_from_this<AppInner> {
  public:
    std::unique_ptr<Backend> backend;
    AppContext context;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup_hook;
    std::vector<WindowEventHandler> window_handlers;
    RunEventHandler run_handler;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;

    // Native objects are touched on the main thread only; the labels may be read anywhere.
    std::mutex windows_mutex;
    std::vector<std::string> window_labels;
    std::map<std::string, std::unique_ptr<NativeWindow>> windows;

    std::mutex listeners_mutex;
    std::vector<MenuEventHandler> menu_listeners;
    std::map<std::string, TrayIconEventHandler> tray_handlers;
    std::vector<std::unique_ptr<NativeTray>> trays;

    // Page commands: built with the application, read-only afterwards.
    CommandRouter router;
    ChannelHub channels;
    ResourceTable resources;
    MenuHub menus;         // main thread
    PageTrays page_trays;  // main thread
    PageEvents page_events;

    // Who serves the front-end location's pages; main thread, except the switch.
    bool local_server_proof = false;                  // fixed when built
    LocalServerCheck local_server_check;              // set once trusted
    std::map<std::string, bool> main_frame_verified;  // window label → its main frame's document
    std::unordered_map<std::string, PageStanding> page_standings;  // document → its standing

    std::atomic<bool> loop_running{false};
    std::atomic<bool> loop_ended{false};
    std::optional<int> exit_code;              // main thread
    std::optional<std::string> pending_fatal;  // main thread

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Runs a handler called from the loop; a fatal stop it raises ends the loop and is carried out
    // after it.
    template <class F>
    void guarded(F&& f);

    void on_ready();
    bool on_window_event(const std::string& label, WindowEventKind kind);
    void on_menu_event(const std::string& id);
    void on_tray_event(const TrayIconEvent& event);
    void on_page_message(PageMessage message, PageReply reply);
    void on_page_gone(const std::string& page_id);
    PageAdmission admit_document(const std::string& window_label, const std::string& url,
                                 bool main_frame);
    void on_page_began(const PageDocument& document);
    // The refusal for a call from a document of the front-end location that does not count as
    // local, or none.
    std::optional<CommandError> standing_refusal(const PageMessage& message,
                                                 const std::string& key) const;
    void trust_local_server(LocalServerCheck check);
    void request_exit(int code);
    // Tells the pages' listeners of a window event; main thread.
    void tell_pages(const std::string& label, WindowEventKind kind);
    void deliver(const RunEvent& event);
    [[noreturn]] void finish_exit(int code);

    // Runs the window operation on the main thread: at once when called there, else queued.
    Result<void> window_op(const std::string& label, std::function<Result<void>(NativeWindow&)> op);
};

}  // namespace detail
}  // namespace fw
