// The GTK backend: the GLib main loop on the main thread, GTK windows with WebKitGTK web views,
// and the tray from gtk_tray.

#include <gtk/gtk.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "commands/groups.h"
#include "core/backend.h"
#include "gtk_tray.h"
#include "gtk_window.h"
#include "main_queue.h"

namespace fw::detail {

namespace {

// A Backend on GTK. run() drives the GLib main loop and wires the event handlers. Work from other
// threads goes through queue_, which opens only after the ready handler has run and closes on quit
// or when the loop ends.
class GtkBackend : public Backend {
  public:
    // main_thread_ is the constructing thread, so the backend must be built on the thread that
    // later calls run().
    GtkBackend()
        : main_thread_(std::this_thread::get_id()),
          tray_callbacks_(std::make_shared<gtk::TrayCallbacks>()) {
        // Without a display the constructor throws, and so does make_platform_backend().
        if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    }

    void run(BackendEvents events) override {
        events_ = std::move(events);
        // Every tray holds this same callbacks object, so handlers set here also reach trays
        // created before run().
        tray_callbacks_->menu_event = [this](const std::string& id) {
            if (events_.menu_event) events_.menu_event(id);
        };
        tray_callbacks_->tray_event = [this](const TrayIconEvent& e) {
            if (events_.tray_event) events_.tray_event(e);
        };
        // After a quit() that comes before run(), the loop never starts: ready never fires, and
        // the queue closes without ever opening.
        if (!quit_requested_) {
            g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_loop_started, this, nullptr);
            // in_loop_ tells quit() whether there is a running loop for gtk_main_quit() to end.
            in_loop_ = true;
            gtk_main();
            in_loop_ = false;
        }
        queue_.close();
    }

    void quit() override {
        // Work posted from now on is refused: the loop is about to end.
        queue_.close();
        // Only the first quit() ends the loop; later calls just close the queue again.
        if (quit_requested_.exchange(true)) return;
        if (in_loop_) gtk_main_quit();
    }

    bool post(std::function<void()> fn) override { return queue_.post(std::move(fn)); }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    Result<std::unique_ptr<NativeWindow>> create_window(const WindowCreateSpec& spec) override {
        gtk::PageSinks pages{
            .message =
                [this](PageMessage message, PageReply reply) {
                    // Each sink reads events_ when it fires, not when the window is made, so a
                    // missing handler is simply skipped.
                    if (events_.page_message)
                        events_.page_message(std::move(message), std::move(reply));
                },
            .gone =
                [this](const std::string& page_id) {
                    if (events_.page_gone) events_.page_gone(page_id);
                },
            .gone_later =
                [this](const std::string& page_id) {
                    (void)post([this, page_id] {
                        if (events_.page_gone) events_.page_gone(page_id);
                    });
                },
            .began =
                [this](const PageDocument& document) {
                    if (events_.page_began) events_.page_began(document);
                },
            .admit =
                [this, label = spec.settings.label](const std::string& url, bool main_frame) {
                    return events_.admit_document ? events_.admit_document(label, url, main_frame)
                                                  : PageAdmission::Show;
                },
        };
        return gtk::create_gtk_window(
            spec,
            [this](const std::string& label, WindowEventKind kind) {
                // Without a window_event handler the answer is false.
                return events_.window_event ? events_.window_event(label, kind) : false;
            },
            std::move(pages));
    }

    Result<std::unique_ptr<NativeTray>> create_tray(const TraySpec& spec) override {
        return gtk::create_gtk_tray(spec, tray_callbacks_);
    }

    Result<std::unique_ptr<NativeTray>> create_page_tray(const PageTraySpec& spec) override {
        return gtk::create_gtk_page_tray(spec, tray_callbacks_);
    }

  private:
    // Runs from the first idle turn of the loop, and only once, since it returns G_SOURCE_REMOVE.
    static gboolean on_loop_started(gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        if (self->events_.ready) self->events_.ready();
        // Work queued from other threads runs only after the ready-time set-up.
        self->queue_.open();
        return G_SOURCE_REMOVE;
    }

    std::thread::id main_thread_;
    BackendEvents events_;
    std::shared_ptr<gtk::TrayCallbacks> tray_callbacks_;
    gtk::MainQueue queue_;
    std::atomic<bool> quit_requested_{false};
    bool in_loop_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<GtkBackend>(); }

std::vector<CommandGroup> builtin_command_groups() { return framework_command_groups(); }

}  // namespace fw::detail
