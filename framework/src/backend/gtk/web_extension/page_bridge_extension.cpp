// The web-process half of the page bridge. It gives every frame's document the page API before the
// page's scripts run, sends each call to the UI process stamped with the frame's address as the
// engine knows it and a token for the frame's current document, and hands replies and notices
// back to that document as parsed JSON values. The page's script never sees or sends either stamp.

#include <glib.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "bridge/page_api_script.h"
#include "bridge_protocol.h"

namespace {

namespace protocol = fw::detail::gtk::bridge_protocol;

// One frame and the document it shows now; `generation` counts the frame's documents.
struct FrameState {
    guint64 page_id = 0;
    WebKitFrame* frame = nullptr;  // weak: cleared when the frame goes
    std::uint64_t generation = 0;
    std::string token;
    JSCValue* receive = nullptr;        // the page script's entry for replies and notices
    bool known = false;                 // the UI knows this document
    std::optional<std::string> origin;  // the document's origin, read when it first calls
};

// What a document's send function is bound to, fixed when it was installed.
struct SendBinding {
    guint64 frame_id;
    std::uint64_t generation;
};

// A call in flight, matched against the frame's document when its reply arrives.
struct PendingCall {
    guint64 frame_id;
    std::uint64_t generation;
    std::uint64_t call_id;
};

WebKitWebExtension* g_extension = nullptr;
// A script world of our own: the page's scripts cannot reach its globals, so what it reads of a
// document comes from the engine.
WebKitScriptWorld* g_own_world = nullptr;
std::string g_process_tag;
std::unordered_map<guint64, FrameState> g_frames;
std::unordered_map<std::string, guint64> g_tokens;  // document token → frame id

std::string make_token(guint64 frame_id, std::uint64_t generation) {
    return g_process_tag + protocol::kTokenSeparator + std::to_string(frame_id) +
           protocol::kTokenSeparator + std::to_string(generation);
}

// The frame's document is over: its entry point goes, and the UI forgets it if it knew it.
void end_document(FrameState& state) {
    if (state.receive) {
        g_object_unref(state.receive);
        state.receive = nullptr;
    }
    g_tokens.erase(state.token);
    if (state.known) {
        state.known = false;
        if (WebKitWebPage* page = webkit_web_extension_get_page(g_extension, state.page_id)) {
            webkit_web_page_send_message_to_view(
                page,
                webkit_user_message_new(protocol::kGone, g_variant_new_string(state.token.c_str())),
                nullptr, nullptr, nullptr);
        }
    }
}

void on_frame_finalized(gpointer data, GObject*) {
    auto frame_id = static_cast<guint64>(reinterpret_cast<std::uintptr_t>(data));
    auto it = g_frames.find(frame_id);
    if (it == g_frames.end()) return;
    it->second.frame = nullptr;
    end_document(it->second);
    g_frames.erase(it);
}

// The document's origin as the engine serialises it ("null" when opaque), read in our own world.
std::string document_origin(WebKitFrame* frame) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_own_world);
    std::string origin = "null";
    if (JSCValue* value = jsc_context_evaluate(context, "self.origin", -1)) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            origin = text;
            g_free(text);
        }
        g_object_unref(value);
    }
    jsc_context_clear_exception(context);
    g_object_unref(context);
    return origin;
}

FrameState* current_document(guint64 frame_id, std::uint64_t generation) {
    auto it = g_frames.find(frame_id);
    if (it == g_frames.end() || it->second.generation != generation || !it->second.receive) {
        return nullptr;
    }
    return &it->second;
}

// Hands a JSON text to the document's page script as a parsed value, never as script text.
void deliver(FrameState& state, JSCValue* value) {
    JSCContext* context = jsc_value_get_context(state.receive);
    JSCValue* result = jsc_value_function_call(state.receive, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    jsc_context_clear_exception(context);
}

void deliver_notice(FrameState& state, const char* json) {
    JSCContext* context = jsc_value_get_context(state.receive);
    JSCValue* value = jsc_value_new_from_json(context, json);
    if (!value) {
        jsc_context_clear_exception(context);
        return;
    }
    deliver(state, value);
    g_object_unref(value);
}

// A reply answers the call it was sent for, whatever id it names: a body the UI process could
// not read far enough to find its id is refused with none, and that refusal must still settle
// the call.
void deliver_reply(FrameState& state, std::uint64_t call_id, const char* json) {
    JSCContext* context = jsc_value_get_context(state.receive);
    JSCValue* value = json ? jsc_value_new_from_json(context, json) : nullptr;
    if (!value || !jsc_value_is_object(value)) {
        jsc_context_clear_exception(context);
        if (value) g_object_unref(value);
        value = jsc_value_new_from_json(
            context,
            "{\"ok\":false,\"error\":{\"kind\":\"failed\",\"message\":\"the call got "
            "no answer\"}}");
    }
    JSCValue* id = jsc_value_new_number(context, static_cast<double>(call_id));
    jsc_value_object_define_property_data(
        value, "id",
        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                           JSC_VALUE_PROPERTY_ENUMERABLE |
                                           JSC_VALUE_PROPERTY_WRITABLE),
        id);
    g_object_unref(id);
    deliver(state, value);
    g_object_unref(value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    // A reply for a document that has gone meanwhile is dropped here.
    if (FrameState* state = current_document(call->frame_id, call->generation)) {
        GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        bool text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING);
        deliver_reply(*state, call->call_id,
                      text ? g_variant_get_string(parameters, nullptr) : nullptr);
    }
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
    delete call;
}

// The page script's send(id, body): returns undefined once the call is on its way, or the text
// of the refusal.
JSCValue* on_send(JSCValue* id_value, JSCValue* body_value, gpointer data) {
    auto* binding = static_cast<SendBinding*>(data);
    JSCContext* context = jsc_context_get_current();
    auto refuse = [&](const std::string& text) {
        return jsc_value_new_string(context, text.c_str());
    };

    FrameState* state = current_document(binding->frame_id, binding->generation);
    if (!state || !state->frame) return refuse("the page is gone");
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, state->page_id);
    if (!page) return refuse("the page is gone");
    if (!jsc_value_is_number(id_value) || !jsc_value_is_string(body_value)) {
        return refuse("invalid message: expected a call number and a text");
    }
    double id = jsc_value_to_double(id_value);
    if (!(id >= 0 && id <= 9007199254740991.0) || std::floor(id) != id) {
        return refuse("invalid message: \"id\" must be a non-negative integer");
    }

    GBytes* body = jsc_value_to_string_as_bytes(body_value);
    gsize size = g_bytes_get_size(body);
    if (size > protocol::kMaxBodyBytes) {
        g_bytes_unref(body);
        return refuse("invalid message: it is " + std::to_string(size) +
                      " bytes long; the limit is " + std::to_string(protocol::kMaxBodyBytes) +
                      " bytes");
    }
    const char* uri = webkit_frame_get_uri(state->frame);
    std::string address = uri ? uri : "";
    if (!g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr)) {
        address.clear();
    }
    if (!state->origin) state->origin = document_origin(state->frame);
    GVariant* parameters =
        g_variant_new("(sss@ay)", state->token.c_str(), address.c_str(), state->origin->c_str(),
                      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE));
    g_bytes_unref(body);
    state->known = true;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(protocol::kCall, parameters), nullptr, on_reply,
        new PendingCall{binding->frame_id, binding->generation, static_cast<std::uint64_t>(id)});
    return jsc_value_new_undefined(context);
}

// A new document in a page's main frame ends every subframe of the old one. The engine may keep a
// detached subframe's object alive for a while, so its end is not left to that object.
void end_subframes(guint64 page_id, guint64 main_frame_id) {
    for (auto it = g_frames.begin(); it != g_frames.end();) {
        FrameState& state = it->second;
        if (state.page_id != page_id || it->first == main_frame_id) {
            ++it;
            continue;
        }
        end_document(state);
        if (state.frame) {
            g_object_weak_unref(G_OBJECT(state.frame), on_frame_finalized,
                                reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(it->first)));
        }
        it = g_frames.erase(it);
    }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    guint64 frame_id = webkit_frame_get_id(frame);
    if (webkit_frame_is_main_frame(frame)) end_subframes(webkit_web_page_get_id(page), frame_id);
    auto [it, created] = g_frames.try_emplace(frame_id);
    FrameState& state = it->second;
    if (created) {
        state.page_id = webkit_web_page_get_id(page);
        state.frame = frame;
        g_object_weak_ref(G_OBJECT(frame), on_frame_finalized,
                          reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(frame_id)));
    } else {
        end_document(state);
    }
    state.generation += 1;
    state.token = make_token(frame_id, state.generation);
    state.origin.reset();
    g_tokens[state.token] = frame_id;
    // The UI hears of the document before any of its calls, in the order sent.
    const char* uri = webkit_frame_get_uri(frame);
    std::string address = uri ? uri : "";
    if (!g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr)) {
        address.clear();
    }
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(
            protocol::kBegun,
            g_variant_new(protocol::kBegunFormat, state.token.c_str(), address.c_str(),
                          webkit_frame_is_main_frame(frame) ? TRUE : FALSE)),
        nullptr, nullptr, nullptr);
    state.known = true;

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* install = jsc_context_evaluate(context, fw::detail::kPageApiScript, -1);
    JSCValue* send = jsc_value_new_function(
        context, "send", G_CALLBACK(on_send), new SendBinding{frame_id, state.generation},
        [](gpointer data) { delete static_cast<SendBinding*>(data); }, JSC_TYPE_VALUE, 2,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* receive = nullptr;
    if (install && jsc_value_is_function(install)) {
        receive = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    }
    if (receive && jsc_value_is_function(receive)) {
        state.receive = receive;
    } else if (receive) {
        g_object_unref(receive);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("page bridge: the page API failed to install: %s",
                  jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(send);
    if (install) g_object_unref(install);
    g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::kNotice) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
    const char* token = nullptr;
    const char* json = nullptr;
    g_variant_get(parameters, "(&s&s)", &token, &json);
    // A notice for a document that has gone is dropped.
    auto it = g_tokens.find(token);
    if (it == g_tokens.end()) return TRUE;
    auto frame = g_frames.find(it->second);
    if (frame != g_frames.end() && frame->second.receive && frame->second.token == token) {
        deliver_notice(frame->second, json);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_own_world = webkit_script_world_new();
    g_process_tag = std::to_string(getpid()) + "-" + std::to_string(g_get_real_time());
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
