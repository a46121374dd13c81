#pragma once

// The UI-process half of the page bridge for one web view: calls that the web-process extension
// sends become page messages for the core, answered through the message's reply; notices go back
// to one document; documents that end are reported gone.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/backend.h"

namespace fw::detail::gtk {

struct PageSinks {
    std::function<void(PageMessage message, PageReply reply)> message;
    std::function<void(const std::string& page_id)> gone;
    // For documents that end with their web view: queued to the loop, since the view may go while
    // the core is itself taking things down.
    std::function<void(const std::string& page_id)> gone_later;
    std::function<void(const PageDocument& document)> began;
    // Whether the window may show a document that arrives in one of its frames.
    std::function<PageAdmission(const std::string& url, bool main_frame)> admit;
};

class PageBridge {
  public:
    PageBridge(WebKitWebView* view, std::string window_label, std::string webview_label,
               PageSinks sinks);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Delivers the JSON text to the document `page_id` of this view; dropped when it is gone.
    void send_to_page(const std::string& page_id, const std::string& message);

  private:
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer data);
    void on_call(WebKitUserMessage* message);
    void on_begun(GVariant* parameters);
    void forget(const std::string& page_id);
    // Every known document whose token was not issued by the web process `process` is gone.
    void forget_other_processes(std::string_view process);

    WebKitWebView* view_;
    std::string window_label_;
    std::string webview_label_;
    PageSinks sinks_;
    std::set<std::string> live_;  // documents that began and have not ended
    // Replies check it, since the core may answer after the view is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fw::detail::gtk
