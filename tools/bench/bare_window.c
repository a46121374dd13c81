// The baseline of the start-up benchmark: one GTK3 window with a WebKitGTK web view loading the
// page named on the command line, reporting the same milestones as the application (the map with
// the monotonic clock's reading in milliseconds, and the finished load). With a second argument
// the window starts hidden, as the application's does, and is shown that many milliseconds after
// the load was asked for: the engine's own cost of a page loaded in a hidden window.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer data) {
    (void)w, (void)e, (void)data;
    fprintf(stderr, "window shown (monotonic %.3f)\n", (double)g_get_monotonic_time() / 1000.0);
    return FALSE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED)
        fprintf(stderr, "page load finished: %s\n", webkit_web_view_get_uri(view));
}

static gboolean show_now(gpointer window) {
    gtk_widget_show_all(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* url = argc > 1 ? argv[1] : "http://localhost:3579/";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    if (argc > 2) {
        gtk_widget_show(view);
        gtk_widget_realize(window);
        g_timeout_add((guint)atoi(argv[2]), show_now, window);
    } else {
        gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
