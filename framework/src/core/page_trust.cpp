// Who served a page of the front-end location. The address alone proves nothing: any program may
// listen there. With proof required, such a document counts as local only when the check that the
// application handed over passed as it arrived; until then windows show an empty page instead.

#include "app_inner.h"
#include "framework/log.h"
#include "runtime/startup_trace.h"

namespace fw {

namespace {
// Log target used for every warning in this file.
constexpr std::string_view kTrustLogTarget = "fw::bridge";
// What a window shows in place of a document held back or refused.
constexpr std::string_view kEmptyPage = "about:blank";
}  // namespace

// Only sets the flag on the builder's state; admit_document, on_page_began and standing_refusal do
// nothing while it is unset.
void require_local_server_proof(AppBuilder& builder) { builder.state().local_server_proof = true; }

// Runs at once only on the main thread with the event loop running; otherwise it is posted to the
// main thread, and the result of post is discarded.
void trust_local_server(const AppHandle& app, LocalServerCheck check) {
    detail::startup_mark("local server proven");
    auto inner = app.inner();
    if (inner->backend->on_main_thread() && inner->loop_running) {
        inner->trust_local_server(std::move(check));
        return;
    }
    (void)inner->backend->post([inner, check = std::move(check)]() mutable {
        inner->trust_local_server(std::move(check));
    });
}

namespace detail {

// Native pointers are gathered while windows_mutex is held and resumed after it is released, so
// resume_page never runs with that mutex held.
void AppInner::trust_local_server(LocalServerCheck check) {
    startup_mark("trusting the local server");
    local_server_check = std::move(check);
    std::vector<NativeWindow*> natives;
    {
        std::lock_guard lk(windows_mutex);
        for (auto& [label, native] : windows) natives.push_back(native.get());
    }
    for (auto* native : natives) native->resume_page();
    startup_mark("local server trusted, held pages loading");
}

// Without the proof flag every document is shown. A document outside the front-end location shows
// in a sub-frame; as a main frame it clears the window's verified mark and, before any check
// exists, is held unless it is the empty page. A front-end document runs the check each time: a
// main frame is held while there is no check, and a sub-frame is refused unless the window's main
// frame passed. Example: the main frame is held, trust_local_server resumes it, the check passes,
// and it is marked verified and shown.
PageAdmission AppInner::admit_document(const std::string& window_label, const std::string& url,
                                       bool main_frame) {
    if (!local_server_proof) return PageAdmission::Show;
    const auto& frontend = context.settings.frontend.frontend_location;
    if (!of_frontend_location(url, frontend)) {
        if (!main_frame) return PageAdmission::Show;
        main_frame_verified[window_label] = false;
        // Before the proof nothing but the empty page is shown.
        return local_server_check || url == kEmptyPage ? PageAdmission::Show : PageAdmission::Hold;
    }
    // A new front-end main frame clears the mark first, so a failing check leaves the window
    // unverified.
    if (main_frame) main_frame_verified[window_label] = false;
    if (!local_server_check) return main_frame ? PageAdmission::Hold : PageAdmission::Refuse;
    // operator[] records an unknown window as unverified.
    if (!main_frame && !main_frame_verified[window_label]) return PageAdmission::Refuse;
    if (auto r = local_server_check(); !r) {
        log_warn(kTrustLogTarget, "window {}: {} is not shown: {}", window_label, url,
                 r.error().text());
        return PageAdmission::Refuse;
    }
    // Only a main frame sets the mark; sub-frames rely on it.
    if (main_frame) main_frame_verified[window_label] = true;
    return PageAdmission::Show;
}

// Gives each new front-end document a standing; documents outside that location get no entry.
void AppInner::on_page_began(const PageDocument& document) {
    if (!local_server_proof) return;
    if (!of_frontend_location(document.url, context.settings.frontend.frontend_location)) return;
    // Before a check exists the page counts as not yet verified, and afterwards it counts as
    // foreign unless proven below.
    auto standing = !local_server_check ? PageStanding::NotYetVerified : PageStanding::Foreign;
    // A main frame in a verified window is trusted outright, while a sub-frame runs the check
    // again and stays foreign if it fails.
    if (main_frame_verified[document.window_label]) {
        if (document.main_frame) {
            standing = PageStanding::Verified;
        } else if (auto r = local_server_check(); r) {
            standing = PageStanding::Verified;
        } else {
            log_warn(kTrustLogTarget, "window {}: the frame of {} gets no grants: {}",
                     document.window_label, document.url, r.error().text());
        }
    }
    page_standings[document.page_id] = standing;
}

// An empty result lets the command through; otherwise the error tells why the page may not use it.
std::optional<CommandError> AppInner::standing_refusal(const PageMessage& message,
                                                       const std::string& key) const {
    // Channel data, and frames outside the front-end location, are never refused here.
    if (!local_server_proof || key == kChannelDataCommand) return std::nullopt;
    if (!of_frontend_location(message.frame_url, context.settings.frontend.frontend_location))
        return std::nullopt;
    auto it = page_standings.find(message.page_id);
    // A page with no recorded standing gets the same default as on_page_began: not yet verified
    // before a check exists, foreign afterwards.
    auto standing =
        it != page_standings.end()
            ? it->second
            : (local_server_check ? PageStanding::Foreign : PageStanding::NotYetVerified);
    switch (standing) {
        case PageStanding::Verified:
            return std::nullopt;
        case PageStanding::NotYetVerified:
            return CommandError{
                CommandErrorKind::NotAllowed,
                "Command " + key + " refused: the page was loaded before its server was verified"};
        case PageStanding::Foreign:
            break;
    }
    return CommandError{CommandErrorKind::NotAllowed,
                        "Command " + key +
                            " refused: the page's server could not be verified as the "
                            "application's own"};
}

}  // namespace detail
}  // namespace fw
