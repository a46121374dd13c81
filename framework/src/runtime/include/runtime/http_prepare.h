#pragma once

namespace fw::detail {

// Sets libcurl up and makes a multi handle on a thread of its own, so that the first HTTP client
// finds them ready and nobody waits for them. Later calls do nothing.
void prepare_http_client();

}  // namespace fw::detail
