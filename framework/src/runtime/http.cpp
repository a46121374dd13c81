/*
 * Runs HTTP GET requests through libcurl's multi interface. Each HttpEngine drives its transfers
 * on its own thread. Coroutine awaiters build a Request and hand it to submit(). The engine thread
 * adds it as an easy handle and reads the head and body through on_header and on_body. complete()
 * then calls the request's done callback, which posts the coroutine's resumption to a run time.
 * prepare_http_client can set libcurl up early on a background thread and leave a multi handle in
 * g_prepared_multi, which the first engine to start takes.
 */
#include "framework/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <coroutine>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "framework/runtime.h"
#include "runtime/http_prepare.h"
#include "runtime/startup_trace.h"

namespace fw {

namespace detail {

// Defined below, after the preparation state it reads. start() calls it so that the first engine
// reuses a handle made ahead of time.
CURLM* take_prepared_multi();

// One libcurl multi handle served by a thread of its own, so that waiting requests never hold a
// run-time worker. Requests added to one engine share its connection cache.
class HttpEngine {
  public:
    // Owned by a unique_ptr until add() releases it. From then on the easy handle's
    // CURLOPT_PRIVATE points to it, and complete() takes ownership back. The header and body
    // callbacks reach it through HEADERDATA and WRITEDATA.
    struct Request {
        std::string url;
        CURL* easy = nullptr;
        // libcurl fills this through CURLOPT_ERRORBUFFER. complete() uses it when its first byte
        // is set, else curl_easy_strerror.
        char errbuf[CURL_ERROR_SIZE] = {};
        // Set by on_header only when the final head has ended, not for a 1xx head or a redirect
        // that is followed.
        bool head_complete = false;
        long status = 0;
        // Called on the engine thread, either by complete() or by add() when no easy handle could
        // be made.
        std::function<void(Result<HttpResponse>)> done;
        // Set for requests that read the body: applied after the defaults, and called as the
        // head, redirects and body arrive. A refusal ends the transfer with its text.
        std::function<void(CURL*)> configure;
        std::function<std::optional<std::string>(std::string_view location)> on_redirect;
        HttpBodySink sink;
        // Set just before a callback returns 0 to abort the transfer. In complete() it outranks
        // libcurl's own error code.
        std::optional<std::string> refusal;
        std::optional<std::string> location;  // of the head being read
        // add() turns these into header_list, and complete() frees that list.
        std::vector<std::string> header_lines;
        curl_slist* header_list = nullptr;
    };

    // The proxy exception list is read from the environment once, when the engine is constructed.
    explicit HttpEngine(std::chrono::milliseconds timeout)
        : timeout_(timeout), no_proxy_(no_proxy_list()) {}

    // If the thread cannot start, the multi handle is freed and multi_ reset, so the destructor
    // makes no wake-up call on a freed handle.
    Result<void> start() {
        multi_ = take_prepared_multi();
        if (!multi_) multi_ = curl_multi_init();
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
            // A thread cannot join itself, so an engine destroyed on its own thread detaches it
            // instead.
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
    // libcurl calls this once per header line, including the blank line that ends each head.
    // Example: "HTTP/1.1 301", "Location: /next", blank. The blank line reads code 301 with
    // location set, so on_redirect is checked and n is returned. The next head, "HTTP/1.1 200",
    // resets location, and its blank line records status 200.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Request*>(user);
        size_t n = size * count;
        std::string_view line(data, n);
        note_location(*r, line);
        // Only the line that ends a head is acted on; every other line is just accepted.
        if (line != "\r\n" && line != "\n") return n;
        long code = 0;
        curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;  // an interim response; the real head follows
        // A 304 and a 3xx without a Location are not followed, so they fall through and count as
        // the final head.
        if (code >= 300 && code < 400 && code != 304 && r->location) {
            // Checked here, before libcurl's own scheme check, to say why it is refused.
            if (r->on_redirect) {
                r->refusal = r->on_redirect(*r->location);
                if (r->refusal) return 0;
            }
            // A redirect that libcurl follows: its body is read and dropped, and the next head
            // comes. libcurl reports no redirect address while it follows, so the header is
            // watched here.
            return n;
        }
        r->head_complete = true;
        r->status = code;
        // Returning 0 makes libcurl fail the transfer with a write error. complete() still reports
        // the status, through its head_complete branch.
        if (!r->sink.on_data) return 0;  // stops the transfer: the body is never read
        if (r->sink.on_head) {
            curl_off_t length = -1;
            // libcurl gives -1 when the length is unknown, and that becomes an empty optional.
            curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            std::optional<std::uint64_t> announced;
            if (length >= 0) announced = static_cast<std::uint64_t>(length);
            if (auto ok = r->sink.on_head(code, announced); !ok) {
                r->refusal = ok.error().text();
                return 0;
            }
        }
        return n;
    }

    // Keeps the current response's Location header, as sent.
    static void note_location(Request& r, std::string_view line) {
        if (line.starts_with("HTTP/")) {
            r.location.reset();
            return;
        }
        constexpr std::string_view kName = "location:";
        if (line.size() < kName.size() || !curl_strnequal(line.data(), kName.data(), kName.size()))
            return;
        auto value = line.substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        r.location = std::string(value);
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Request*>(user);
        size_t n = size * count;
        // Without a data callback the bytes are accepted and dropped.
        if (!r->sink.on_data) return n;
        if (auto ok = r->sink.on_data(std::string_view(data, n)); !ok) {
            r->refusal = ok.error().text();
            return 0;
        }
        return n;
    }

    // Runs on the engine thread. Defaults are set first, then configure, so a per-request deadline
    // overrides the client's. The headers come after that.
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
        // A loopback address is never reached through a proxy, whatever the environment says.
        curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_.c_str());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpEngine::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpEngine::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
        curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
        // A zero timeout sets no deadline.
        if (timeout_.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
        if (r->configure) r->configure(e);
        for (const auto& line : r->header_lines)
            r->header_list = curl_slist_append(r->header_list, line.c_str());
        if (r->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->header_list);
        curl_multi_add_handle(multi_, e);
        startup_mark("GET " + r->url + " started");
        // Ownership now rests with the easy handle's private pointer until complete() takes it
        // back.
        r.release();
    }

    // Branches are checked in this order: a refusal, then a streamed request, then a head that was
    // seen, then plain success, then libcurl's error. Example: http_get on a 404. on_header
    // records 404 and aborts, libcurl reports a write error, and the head_complete branch yields
    // HttpResponse{404}.
    void complete(CURL* e, CURLcode code) {
        Request* raw = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Request> r(raw);
        // The handle leaves the multi handle before curl_easy_cleanup frees it.
        curl_multi_remove_handle(multi_, e);
        Result<HttpResponse> outcome;
        if (r->refusal) {
            outcome = fail(*r->refusal);
        } else if (r->sink.on_data) {
            if (code == CURLE_OK) {
                long status = r->status;
                // When on_header never saw the end of a final head, the status is read from
                // libcurl instead.
                if (!r->head_complete) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
                outcome = HttpResponse{status};
            } else {
                std::string detail = r->errbuf[0] ? r->errbuf : curl_easy_strerror(code);
                outcome = fail("error sending request for url (" + r->url + "): " + detail);
            }
        } else if (r->head_complete) {
            outcome = HttpResponse{r->status};
        } else if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            outcome = HttpResponse{status};
        } else {
            std::string detail = r->errbuf[0] ? r->errbuf : curl_easy_strerror(code);
            outcome = fail("error sending request for url (" + r->url + "): " + detail);
        }
        // The easy handle refers to header_list, so the handle is cleaned up before the list is
        // freed.
        curl_easy_cleanup(e);
        curl_slist_free_all(r->header_list);
        r->header_list = nullptr;
        startup_mark("GET " + r->url +
                     (outcome ? " answered " + std::to_string(outcome->status) : " failed"));
        // done runs after the libcurl resources are freed. The Request itself is freed when r
        // leaves scope after done returns.
        r->done(std::move(outcome));
    }

    // Each turn takes the queued requests, adds them, drives the transfers and completes the
    // finished ones. It then waits up to 1000 ms, or until curl_multi_wakeup from submit or the
    // destructor ends the wait. stopping_ is checked only at the top of a turn.
    void loop() {
        for (;;) {
            std::deque<std::unique_ptr<Request>> batch;
            {
                std::lock_guard lk(m_);
                if (stopping_) break;
                // The swap keeps m_ held only briefly, so add() and the callbacks run without it.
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

    // The environment's exceptions (which the option replaces) with the loopback addresses added.
    static std::string no_proxy_list() {
        std::string list = "localhost,127.0.0.0/8,::1";
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* v = std::getenv(name); v && *v) return list + "," + v;
        }
        return list;
    }

    std::chrono::milliseconds timeout_;
    std::string no_proxy_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<Request>> incoming_;
};

}  // namespace detail

namespace {

std::once_flag g_curl_once;

void init_curl() {
    // This is shared by the preparation thread and build_http_client. A caller that arrives while
    // another thread is inside call_once waits until that set-up has finished.
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A multi handle made ahead by prepare_http_client, for the first client to take.
std::mutex g_prepared_mutex;
// Guarded by g_prepared_mutex. take_prepared_multi swaps it for null, so at most one engine
// receives it.
CURLM* g_prepared_multi = nullptr;

// The awaiter lives in http_get's coroutine frame, which stays alive while suspended, so done can
// capture this and write outcome before the resumption is posted.
struct GetAwaiter {
    std::shared_ptr<detail::HttpEngine> engine;
    std::string url;
    Result<HttpResponse> outcome;

    // It always suspends, because the request is only submitted in await_suspend.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto r = std::make_unique<detail::HttpEngine::Request>();
        r->url = url;
        auto rt = current_runtime_handle();
        // Resumption goes to the awaiting thread's run time, or to the framework's run time when
        // there is none. It is never run on the engine thread.
        RuntimeHandle resume_on = rt ? *rt : detail::framework_runtime();
        r->done = [this, h, resume_on](Result<HttpResponse> result) {
            outcome = std::move(result);
            resume_on.post([h] { h.resume(); });
        };
        engine->submit(std::move(r));
    }
    Result<HttpResponse> await_resume() { return std::move(outcome); }
};

// Submits a prepared request and resumes the awaiting task when it has ended.
struct RequestAwaiter {
    std::shared_ptr<detail::HttpEngine> engine;
    std::unique_ptr<detail::HttpEngine::Request> request;
    Result<HttpResponse> outcome;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto rt = current_runtime_handle();
        RuntimeHandle resume_on = rt ? *rt : detail::framework_runtime();
        request->done = [this, h, resume_on](Result<HttpResponse> result) {
            outcome = std::move(result);
            resume_on.post([h] { h.resume(); });
        };
        engine->submit(std::move(request));
    }
    Result<HttpResponse> await_resume() { return std::move(outcome); }
};

bool is_https(std::string_view url) {
    return url.size() >= 6 && curl_strnequal(url.data(), "https:", 6);
}

bool is_http(std::string_view url) {
    return url.size() >= 5 && curl_strnequal(url.data(), "http:", 5);
}

// Accepts a scheme made of a letter, then letters, digits, '+', '-' or '.', before the first
// colon. "mailto:x" passes. "/path" and "a/b:c" do not.
bool has_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::optional<std::string> ca_file_from_env() {
    // SSL_CERT_FILE takes precedence over CURL_CA_BUNDLE, and an empty value counts as unset.
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        if (const char* v = std::getenv(name); v && *v) return std::string(v);
    }
    return std::nullopt;
}

// Checks the URL and headers before anything is submitted, then builds a Request carrying the
// redirect check and the TLS and protocol options.
Result<std::unique_ptr<detail::HttpEngine::Request>> secure_request(std::string url,
                                                                    const HttpFetchOptions& options,
                                                                    HttpBodySink sink) {
    bool https = is_https(url);
    if (!https && !(options.allow_insecure_transport && is_http(url)))
        return fail("refused to fetch " + url + ": only https is allowed");
    for (const auto& [name, value] : options.headers) {
        auto bad = [](std::string_view s) { return s.find_first_of("\r\n") != s.npos; };
        // A CR or LF would split a value into extra header lines. A colon in a name, or an empty
        // name, would not form one header.
        if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos)
            return fail("invalid request header \"" + name + "\"");
    }
    auto r = std::make_unique<detail::HttpEngine::Request>();
    r->url = std::move(url);
    r->sink = std::move(sink);
    // Once on https, a redirect must stay there.
    r->on_redirect = [https](std::string_view location) -> std::optional<std::string> {
        // A relative target keeps the scheme.
        if (!has_scheme(location) || is_https(location)) return std::nullopt;
        if (!https && is_http(location)) return std::nullopt;
        return "refused a redirect to " + std::string(location) + ": it leaves https";
    };
    for (const auto& [name, value] : options.headers)
        r->header_lines.push_back(name + ": " + value);
    auto timeout = options.timeout;
    auto ca_file = ca_file_from_env();
    // libcurl enforces the same protocol limits itself, as a second check behind on_redirect.
    const char* protocols = https ? "https" : "http,https";
    // The options are captured by value, because configure runs later on the engine thread inside
    // add().
    r->configure = [timeout, ca_file, protocols](CURL* e) {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file->c_str());
        if (timeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    };
    return r;
}

}  // namespace

namespace detail {

// Returns null when nothing was prepared, when the handle was already taken, or when the
// preparation thread has not published it yet.
CURLM* take_prepared_multi() {
    std::lock_guard lk(g_prepared_mutex);
    return std::exchange(g_prepared_multi, nullptr);
}

namespace {

// Joined when the process ends, so that the end never runs under libcurl's set-up.
class Preparation {
  public:
    void start() {
        thread_ = std::thread([] {
            // Without OpenSSL's clean-up at exit: a process that ends while this thread still
            // sets OpenSSL up would have it freed underneath.
            OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
            init_curl();
            CURLM* multi = curl_multi_init();
            std::lock_guard lk(g_prepared_mutex);
            // Published under the lock. A null from curl_multi_init just leaves the engine to make
            // its own.
            g_prepared_multi = multi;
        });
    }
    ~Preparation() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

}  // namespace

// The static Preparation is built on the first call and joined during static destruction.
// call_once starts its thread at most once, and a failure to start it is swallowed.
void prepare_http_client() {
    static Preparation preparation;
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            preparation.start();
        } catch (const std::system_error&) {
            // The first client then sets libcurl up itself.
        }
    });
}

}  // namespace detail

Result<HttpClient> build_http_client(HttpClientOptions options) {
    detail::startup_mark("building an HTTP client");
    // If the preparation thread is still inside init_curl, this call waits for it to finish.
    init_curl();
    auto engine = std::make_shared<detail::HttpEngine>(options.timeout);
    // The engine's start-up error is passed on unchanged.
    if (auto r = engine->start(); !r) return std::unexpected(r.error());
    return HttpClient(std::move(engine));
}

// No sink, scheme check or configure: only the head is awaited, and the transfer stops there.
Task<Result<HttpResponse>> http_get(const HttpClient& client, std::string url) {
    // A named awaiter: g++ 12 mishandles aggregate temporaries inside co_await.
    GetAwaiter awaiter{client.engine(), std::move(url), {}};
    co_return co_await awaiter;
}

Task<Result<HttpResponse>> http_get_streamed(const HttpClient& client, std::string url,
                                             HttpFetchOptions options, HttpBodySink sink) {
    // An empty data callback would make on_header stop at the head. This one drops the bytes
    // instead, so the body is read to its end.
    if (!sink.on_data) sink.on_data = [](std::string_view) -> Result<void> { return {}; };
    auto request = secure_request(std::move(url), options, std::move(sink));
    if (!request) co_return std::unexpected(request.error());
    RequestAwaiter awaiter{client.engine(), std::move(*request), {}};
    co_return co_await awaiter;
}

Task<Result<HttpTextResponse>> http_get_text(const HttpClient& client, std::string url,
                                             HttpFetchOptions options, std::size_t max_bytes) {
    // Shared because the sink is copied into the request and runs on the engine thread. The result
    // is read here after resumption.
    auto body = std::make_shared<std::string>();
    HttpBodySink sink;
    sink.on_data = [body, max_bytes](std::string_view chunk) -> Result<void> {
        // Example: with max_bytes 10, a held body of 8 and a chunk of 3, the total is 11, which is
        // over 10. The transfer ends, and this text becomes the error.
        if (body->size() + chunk.size() > max_bytes)
            return fail("the answer is longer than " + std::to_string(max_bytes) + " bytes");
        body->append(chunk);
        return {};
    };
    auto response =
        co_await http_get_streamed(client, std::move(url), std::move(options), std::move(sink));
    if (!response) co_return std::unexpected(response.error());
    co_return HttpTextResponse{response->status, std::move(*body)};
}

// Linear search of the table: 503 gives "503 Service Unavailable", and 499 gives "499 <unknown
// status code>".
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
