#pragma once

// The user messages between the web-process extension and the UI process. The extension alone
// fills in the document token and the frame's address; the page's script only supplies the body.

#include <cstddef>

namespace fw::detail::gtk::bridge_protocol {

// A call's body above this size is refused before it leaves the web process; the core holds the
// same limit.
inline constexpr std::size_t kMaxBodyBytes = 16u << 20;

// Web process → UI, answered through the message's reply: (document token, frame address, the
// document's origin as the engine serialises it, body bytes) as GVariant "(sssay)". The reply
// carries the reply's JSON text as "s".
inline constexpr char kCall[] = "fw-page-call";
inline constexpr char kCallFormat[] = "(sssay)";

// Web process → UI: a document began in a frame, before its scripts ran: (document token, frame
// address, whether the frame is the page's main frame) as "(ssb)".
inline constexpr char kBegun[] = "fw-page-begun";
inline constexpr char kBegunFormat[] = "(ssb)";
inline constexpr char kReply[] = "fw-page-reply";

// Web process → UI: a document that began is gone (replaced or its frame destroyed), "(s)".
inline constexpr char kGone[] = "fw-page-gone";

// UI → web process: a notice for one document, "(ss)" = (document token, JSON text).
inline constexpr char kNotice[] = "fw-page-notice";

// The document token is "<process>.<frame>.<generation>"; the process part is new for every web
// process, so tokens never repeat when the view's web process is replaced.
inline constexpr char kTokenSeparator = '.';

}  // namespace fw::detail::gtk::bridge_protocol
