#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/error.h"
#include "framework/task.h"

namespace fw {

namespace detail {
class HttpEngine;
}

struct HttpResponse {
    long status = 0;
};

// An HTTP client. Its one deadline covers each request as a whole: connecting, sending and waiting
// for the response head. The body is never read. Cheap to copy; requests share connections.
class HttpClient {
  public:
    explicit HttpClient(std::shared_ptr<detail::HttpEngine> engine) : engine_(std::move(engine)) {}
    const std::shared_ptr<detail::HttpEngine>& engine() const { return engine_; }

  private:
    std::shared_ptr<detail::HttpEngine> engine_;
};

struct HttpClientOptions {
    std::chrono::milliseconds timeout{0};  // 0: no deadline
};

Result<HttpClient> build_http_client(HttpClientOptions options);

// GET without a body; completes when the response head has arrived, the deadline passed or the
// request failed. The awaiting task is suspended meanwhile.
Task<Result<HttpResponse>> http_get(const HttpClient& client, std::string url);

// A GET that reads the body. TLS certificates and host names are always checked, against the CA
// file named by SSL_CERT_FILE or CURL_CA_BUNDLE when one is set. Only https is spoken unless
// `allow_insecure_transport`, and a redirect never leaves https for another scheme.
struct HttpFetchOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{0};  // 0: the client's deadline
    bool allow_insecure_transport = false;
};

// Receives the body as it arrives, on the client's own thread. `on_head` comes first, with the
// final status and the announced length; an error from either callback ends the transfer with it.
struct HttpBodySink {
    std::function<Result<void>(long status, std::optional<std::uint64_t> length)> on_head;
    std::function<Result<void>(std::string_view chunk)> on_data;
};

// Streams the body into the sink; completes with the final status once the body has ended.
Task<Result<HttpResponse>> http_get_streamed(const HttpClient& client, std::string url,
                                             HttpFetchOptions options, HttpBodySink sink);

struct HttpTextResponse {
    long status = 0;
    std::string body;
};

// The body in memory, refused when longer than `max_bytes`.
Task<Result<HttpTextResponse>> http_get_text(const HttpClient& client, std::string url,
                                             HttpFetchOptions options, std::size_t max_bytes);

// "503 Service Unavailable"; "<unknown status code>" stands in for a code without a phrase.
std::string status_display(long status);

}  // namespace fw
