/*
 * Turns the user messages that the web-process extension sends to one web view into calls on the
 * core's sinks, and sends notices back. A signal handler checks each message's name and parameter
 * type, then hands calls to on_call and document starts to on_begun, both of which record the page
 * token in live_. Gone messages, a terminated web process or the destructor take tokens out again
 * and report them. A token's text before the separator names the web process that issued it, so
 * the first token from a new process drops every document of the old one.
 */
#include "page_bridge.h"

#include <string_view>

#include "core/envelope.h"
#include "framework/log.h"
#include "web_extension/bridge_protocol.h"

namespace fw::detail::gtk {

namespace {

namespace protocol = bridge_protocol;

constexpr std::string_view kPageBridgeLogTarget = "fw::bridge";

// Fails the build if the protocol's body limit and the core's page-message limit ever differ.
static_assert(protocol::kMaxBodyBytes == kMaxPageMessageBytes);

// With no separator, find yields npos and substr keeps the whole token, so such a token is its own
// process part.
std::string_view process_of(std::string_view token) {
    return token.substr(0, token.find(protocol::kTokenSeparator));
}

// Lets a shared_ptr drop the reference on_call takes on the message once the last copy of the
// reply closure is destroyed.
struct MessageUnref {
    void operator()(WebKitUserMessage* message) const { g_object_unref(message); }
};

}  // namespace

PageBridge::PageBridge(WebKitWebView* view, std::string window_label, std::string webview_label,
                       PageSinks sinks)
    : view_(view),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      sinks_(std::move(sinks)) {
    // Both handlers get this bridge as user data; the destructor disconnects them by that same
    // pointer.
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&PageBridge::on_user_message),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&PageBridge::on_process_terminated), this);
}

PageBridge::~PageBridge() {
    *alive_ = false;
    // After this no signal from the view can reach the bridge being destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    // Documents still live end with the view; they go to gone_later rather than gone, so the core
    // hears of them on a later loop turn.
    for (const auto& page_id : live_) {
        if (sinks_.gone_later) sinks_.gone_later(page_id);
    }
}

// Only documents seen beginning or calling, and not yet forgotten, receive notices.
void PageBridge::send_to_page(const std::string& page_id, const std::string& message) {
    if (!live_.contains(page_id)) return;
    webkit_web_view_send_message_to_page(
        view_,
        webkit_user_message_new(protocol::kNotice,
                                g_variant_new("(ss)", page_id.c_str(), message.c_str())),
        nullptr, nullptr, nullptr);
}

// TRUE claims any message with one of the three known names, even one whose parameters have the
// wrong type, which is then dropped unanswered; FALSE leaves other names unhandled here.
gboolean PageBridge::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    std::string_view name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (name == protocol::kCall) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kCallFormat))) {
            self->on_call(message);
        }
        return TRUE;
    }
    if (name == protocol::kBegun) {
        if (parameters &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kBegunFormat))) {
            self->on_begun(parameters);
        }
        return TRUE;
    }
    if (name == protocol::kGone) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
            self->forget(g_variant_get_string(parameters, nullptr));
        }
        return TRUE;
    }
    return FALSE;
}

void PageBridge::on_call(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char* token = nullptr;
    const char* frame_url = nullptr;
    const char* origin = nullptr;
    GVariant* body = nullptr;
    // The &s strings are borrowed from parameters and stay valid while the message lives; @ay
    // takes a new reference to the body, released once its bytes are copied.
    g_variant_get(parameters, "(&s&s&s@ay)", &token, &frame_url, &origin, &body);
    gsize size = 0;
    const auto* bytes =
        static_cast<const char*>(g_variant_get_fixed_array(body, &size, sizeof(char)));

    // A call alone proves the document is alive, even if its begun message never came.
    std::string page_id = token;
    forget_other_processes(process_of(page_id));
    live_.insert(page_id);

    PageMessage call{window_label_,
                     webview_label_,
                     page_id,
                     frame_url,
                     std::string(bytes ? bytes : "", size),
                     std::string(origin)};
    g_variant_unref(body);

    // The message keeps a reference so the reply can be sent whenever the core answers, possibly
    // long after this call returns.
    std::shared_ptr<WebKitUserMessage> pending(WEBKIT_USER_MESSAGE(g_object_ref(message)),
                                               MessageUnref{});
    std::weak_ptr<bool> alive = alive_;
    PageReply reply = [pending, alive](std::string text) {
        // The view went meanwhile: dropping the message is all that is left to do.
        if (alive.expired()) return;
        // A GVariant string must be valid UTF-8, so invalid bytes are replaced before the reply is
        // built.
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            text = valid;
            g_free(valid);
        }
        webkit_user_message_send_reply(
            pending.get(),
            webkit_user_message_new(protocol::kReply, g_variant_new_string(text.c_str())));
    };
    // With no message sink the closure is destroyed here, which releases the message unanswered.
    if (sinks_.message) {
        sinks_.message(std::move(call), std::move(reply));
    }
}

void PageBridge::on_begun(GVariant* parameters) {
    const char* token = nullptr;
    const char* url = nullptr;
    gboolean main_frame = FALSE;
    g_variant_get(parameters, "(&s&sb)", &token, &url, &main_frame);
    std::string page_id = token;
    forget_other_processes(process_of(page_id));
    live_.insert(page_id);
    if (sinks_.began) sinks_.began(PageDocument{window_label_, page_id, url, main_frame != FALSE});
}

void PageBridge::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    log_warn(kPageBridgeLogTarget, "window {}: the page's web process ended", self->window_label_);
    // An empty process matches only tokens that begin with the separator, so every other live
    // document is forgotten.
    self->forget_other_processes({});
}

void PageBridge::forget(const std::string& page_id) {
    // erase returns 0 for a token never seen or already forgotten, so each document is reported
    // gone at most once.
    if (!live_.erase(page_id)) return;
    log_debug(kPageBridgeLogTarget, "window {}: page {} gone", window_label_, page_id);
    if (sinks_.gone) sinks_.gone(page_id);
}

void PageBridge::forget_other_processes(std::string_view process) {
    // Collected first because forget erases from live_, which would invalidate the loop's
    // iterator.
    std::vector<std::string> gone;
    for (const auto& page_id : live_) {
        if (process_of(page_id) != process) gone.push_back(page_id);
    }
    for (const auto& page_id : gone) forget(page_id);
}

}  // namespace fw::detail::gtk
