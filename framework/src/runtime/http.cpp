#include "framework/http.h"

#include <curl/curl.h>

#include <atomic>
#include <coroutine>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/runtime.h"
#include "runtime/startup_trace.h"

namespace fw {

namespace detail {

// One libcurl multi handle served by a thread of its own, so that waiting requests never hold a
// run-time worker. Requests added to one engine share its connection cache.
class HttpEngine {
  public:
    struct Request {
        std::string url;
        CURL* easy = nullptr;
        char errbuf[CURL_ERROR_SIZE] = {};
        bool head_complete = false;
        long status = 0;
        std::function<void(Result<HttpResponse>)> done;
    };

    explicit HttpEngine(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<void> start() {
        multi_ = curl_multi_init();
        if (!multi_) return fail("the HTTP client could not be initialised");
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error& e) {
            curl_multi_cleanup(multi_);
            multi_ = nullptr;
            return fail(e.what());
        }
        return {};
    }

    ~HttpEngine() {
        {
            // Woken under the lock: once the loop has seen stopping_ it frees the multi handle.
            std::lock_guard lk(m_);
            stopping_ = true;
            if (multi_) curl_multi_wakeup(multi_);
        }
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    }

    void submit(std::unique_ptr<Request> request) {
        // Woken under the lock: once the request is taken it may complete, resume its task and
        // drop the last reference to this engine before a wake-up made after the lock.
        std::lock_guard lk(m_);
        incoming_.push_back(std::move(request));
        curl_multi_wakeup(multi_);
    }

  private:
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Request*>(user);
        size_t n = size * count;
        std::string_view line(data, n);
        if (line != "\r\n" && line != "\n") return n;
        long code = 0;
        curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;  // an interim response; the real head follows
        char* location = nullptr;
        curl_easy_getinfo(r->easy, CURLINFO_REDIRECT_URL, &location);
        if (code >= 300 && code < 400 && location) return n;  // followed
        r->head_complete = true;
        r->status = code;
        return 0;  // stops the transfer: the body is never read
    }

    static size_t on_body(char*, size_t size, size_t count, void*) { return size * count; }

    void add(std::unique_ptr<Request> r) {
        CURL* e = curl_easy_init();
        if (!e) {
            r->done(fail("the HTTP request could not be created"));
            return;
        }
        r->easy = e;
        curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpEngine::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpEngine::on_body);
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        if (timeout_.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
        curl_multi_add_handle(multi_, e);
        startup_mark("GET " + r->url + " started");
        r.release();
    }

    void complete(CURL* e, CURLcode code) {
        Request* raw = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Request> r(raw);
        curl_multi_remove_handle(multi_, e);
        Result<HttpResponse> outcome;
        if (r->head_complete) {
            outcome = HttpResponse{r->status};
        } else if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            outcome = HttpResponse{status};
        } else {
            std::string detail = r->errbuf[0] ? r->errbuf : curl_easy_strerror(code);
            outcome = fail("error sending request for url (" + r->url + "): " + detail);
        }
        curl_easy_cleanup(e);
        startup_mark("GET " + r->url +
                     (outcome ? " answered " + std::to_string(outcome->status) : " failed"));
        r->done(std::move(outcome));
    }

    void loop() {
        for (;;) {
            std::deque<std::unique_ptr<Request>> batch;
            {
                std::lock_guard lk(m_);
                if (stopping_) break;
                batch.swap(incoming_);
            }
            for (auto& r : batch) add(std::move(r));
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // Requests still in flight end with the engine.
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }

    std::chrono::milliseconds timeout_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Request>> incoming_;
};

}  // namespace detail

namespace {

std::once_flag g_curl_once;

struct GetAwaiter {
    std::shared_ptr<detail::HttpEngine> engine;
    std::string url;
    Result<HttpResponse> outcome;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto r = std::make_unique<detail::HttpEngine::Request>();
        r->url = url;
        auto rt = current_runtime_handle();
        RuntimeHandle resume_on = rt ? *rt : detail::framework_runtime();
        r->done = [this, h, resume_on](Result<HttpResponse> result) {
            outcome = std::move(result);
            resume_on.post([h] { h.resume(); });
        };
        engine->submit(std::move(r));
    }
    Result<HttpResponse> await_resume() { return std::move(outcome); }
};

}  // namespace

Result<HttpClient> build_http_client(HttpClientOptions options) {
    detail::startup_mark("building an HTTP client");
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto engine = std::make_shared<detail::HttpEngine>(options.timeout);
    if (auto r = engine->start(); !r) return std::unexpected(r.error());
    return HttpClient(std::move(engine));
}

Task<Result<HttpResponse>> http_get(const HttpClient& client, std::string url) {
    // A named awaiter: g++ 12 mishandles aggregate temporaries inside co_await.
    GetAwaiter awaiter{client.engine(), std::move(url), {}};
    co_return co_await awaiter;
}

std::string status_display(long status) {
    static const std::pair<long, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace fw
