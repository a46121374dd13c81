#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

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

// "503 Service Unavailable"; "<unknown status code>" stands in for a code without a phrase.
std::string status_display(long status);

}  // namespace fw
