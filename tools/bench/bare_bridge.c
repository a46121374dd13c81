// The floor of the bridge benchmark: one GTK3 window with a WebKitGTK web view whose page posts
// to a script message handler that answers at once, loading the page named on the command line.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    (void)manager, (void)data;
    // The same work the bridge's trivial command asks of the UI: read the text, answer a value.
    char* text = jsc_value_to_string(message);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "0.5.0");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* url = argc > 1 ? argv[1] : "http://localhost:3579/";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                     NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
