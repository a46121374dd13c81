// A stand-in for the local server program, for development and tests. It serves a start page and
// "/api/health" on $PORT (3579 when unset) of localhost, and says "listening on port N" on standard
// output once it does, with behaviour chosen by the environment:
//
//   STANDIN_MODE    ready (default)    every health request answers 200
//                   after:N            the first N-1 health requests answer 503, then 200
//                   status:CODE        every health request answers CODE
//                   sequence:A,B,...   health requests answer A, then B, ...; the last repeats
//                   hang               connections are accepted and never answered
//                   redirect:N         the health address answers 301 to /hop/1, /hop/K to
//                                      /hop/K+1, and /hop/N answers 200
//                   exit               the program exits at once with code 0
//                   flood              writes 16 MiB to stdout and to stderr before it listens,
//                                      then answers as ready
//   STANDIN_REPORT       a file that receives the environment, "pid=<pid>" and "pgid=<group>" at
//                        start (and "child=<pid>" with STANDIN_CHILD)
//   STANDIN_CHILD        start a child process that only waits, as servers that fork do
//   STANDIN_WRAP         run as a wrapper script would: /bin/sh starts the server (this program,
//                        without STANDIN_WRAP) as its child, without exec, and waits for it
//   STANDIN_FAMILY       4 or 6: listen on that address family only (default both)
//   STANDIN_TERM_RECORD  a file that receives "term" when SIGTERM arrives; the program then exits
//   STANDIN_REQUEST_LOG  a file that receives one line per request: "<method> <path>"
//   STANDIN_DELAY_MS     wait this long before listening
//   STANDIN_PAGES        a folder whose files are served at "/pages/<name>" (test pages); with
//                        an "index.html" there, that file is the start page
//   STANDIN_POSTS        a file that receives the body of every "POST /report", one per line

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

std::vector<int> parse_codes(const std::string& list) {
    std::vector<int> codes;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) codes.push_back(std::atoi(item.c_str()));
    return codes;
}

struct Behaviour {
    std::string mode = "ready";
    std::vector<int> sequence;
    std::atomic<int> health_requests{0};
    std::mutex log_mutex;
    std::string request_log;
    std::string pages;
    std::string posts;

    int next_status() {
        int n = ++health_requests;
        if (mode.rfind("after:", 0) == 0) return n >= std::atoi(mode.c_str() + 6) ? 200 : 503;
        if (mode.rfind("status:", 0) == 0) return std::atoi(mode.c_str() + 7);
        if (mode.rfind("sequence:", 0) == 0 && !sequence.empty()) {
            return sequence[std::min<std::size_t>(n - 1, sequence.size() - 1)];
        }
        return 200;
    }
};

Behaviour g_behaviour;

const char* kStartPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvantine</title>"
    "<style>html,body{margin:0;height:100%;background:#123456;color:#ffffff;"
    "font-family:sans-serif}</style></head>"
    "<body><h1 style=\"padding:40px\">Orvantine stand-in server</h1></body></html>";

void write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string reason(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 404:
            return "Not Found";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// A test page by name; names with a path separator or a query are not served.
std::optional<std::string> read_page(const std::string& name) {
    if (g_behaviour.pages.empty() || name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('?') != std::string::npos)
        return std::nullopt;
    std::ifstream in(g_behaviour.pages + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string content_type(const std::string& path) {
    auto ends = [&](const char* ext) {
        std::string e(ext);
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::string method, path;
        std::istringstream(head) >> method >> path;
        std::size_t length = 0;
        for (std::size_t at = head.find("\r\n"); at != std::string::npos;
             at = head.find("\r\n", at + 2)) {
            std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (line.rfind("content-length:", 0) == 0)
                length = std::strtoul(line.c_str() + 15, nullptr, 10);
        }
        while (buffer.size() < length) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string request_body = buffer.substr(0, std::min(length, buffer.size()));
        buffer.erase(0, std::min(length, buffer.size()));
        if (!g_behaviour.request_log.empty()) {
            std::lock_guard lk(g_behaviour.log_mutex);
            std::ofstream(g_behaviour.request_log, std::ios::app) << method << " " << path << "\n";
        }
        if (g_behaviour.mode == "hang") {
            // Keep the connection open and never answer.
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            break;
        }
        int status = 200;
        std::string body, type = "text/plain", extra;
        int hops = g_behaviour.mode.rfind("redirect:", 0) == 0
                       ? std::atoi(g_behaviour.mode.c_str() + 9)
                       : 0;
        int hop = path.rfind("/hop/", 0) == 0 ? std::atoi(path.c_str() + 5) : -1;
        if (hops > 0 && (path == "/api/health" || (hop > 0 && hop < hops))) {
            status = 301;
            extra = "Location: /hop/" + std::to_string(hop > 0 ? hop + 1 : 1) + "\r\n";
            body = "moved";
        } else if (hops > 0 && hop == hops) {
            body = "{\"status\":\"ok\"}";
            type = "application/json";
        } else if (path == "/api/health") {
            status = g_behaviour.next_status();
            body =
                status >= 200 && status < 300 ? "{\"status\":\"ok\"}" : "{\"status\":\"starting\"}";
            type = "application/json";
        } else if (method == "POST" && path == "/report") {
            if (!g_behaviour.posts.empty()) {
                std::lock_guard lk(g_behaviour.log_mutex);
                std::ofstream(g_behaviour.posts, std::ios::app) << request_body << "\n";
            }
            body = "ok";
        } else if (path == "/" || path == "/index.html") {
            body = kStartPage;
            if (auto page = read_page("index.html")) body = *page;
            type = "text/html; charset=utf-8";
        } else if (auto page =
                       path.rfind("/pages/", 0) == 0 ? read_page(path.substr(7)) : std::nullopt) {
            body = *page;
            type = content_type(path);
        } else {
            status = 404;
            body = "not found";
        }
        std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                               "\r\nContent-Type: " + type +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                               extra + "Connection: keep-alive\r\n\r\n" + body;
        write_all(fd, response);
    }
    ::close(fd);
}

int listen_on(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc < 0 || ::listen(fd, 64) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void accept_loop(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}

// Far more than a pipe holds: a parent that does not drain the pipes stalls the server here.
void flood(int fd) {
    std::string line(1024, 'x');
    line.back() = '\n';
    for (int i = 0; i < 16 * 1024; ++i) {
        if (::write(fd, line.data(), line.size()) < 0) return;
    }
}

std::string g_term_record;

void on_term(int) {
    // Once: two may come (the parent-death signal and the guard's), and a thread sanitizer's
    // build runs handlers after the signal, so the second can be handled before the first ends
    // the program.
    static std::atomic_flag recorded = ATOMIC_FLAG_INIT;
    if (recorded.test_and_set()) return;
    int fd = ::open(g_term_record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, "term\n", 5);
        (void)ignored;
        ::close(fd);
    }
    ::_exit(0);
}

}  // namespace

int main() {
    if (!env_or("STANDIN_WRAP", "").empty()) {
        ::unsetenv("STANDIN_WRAP");
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        self[n] = '\0';
        // The command after the server keeps the shell from replacing itself with it.
        ::execl("/bin/sh", "sh", "-c", "\"$0\"; status=$?; exit $status", self, nullptr);
        return 1;
    }
    g_term_record = env_or("STANDIN_TERM_RECORD", "");
    if (!g_term_record.empty()) ::signal(SIGTERM, on_term);
    pid_t child = -1;
    if (!env_or("STANDIN_CHILD", "").empty()) {
        child = ::fork();
        if (child == 0) {
            ::signal(SIGTERM, SIG_DFL);
            for (;;) ::pause();
        }
    }
    g_behaviour.mode = env_or("STANDIN_MODE", "ready");
    if (g_behaviour.mode.rfind("sequence:", 0) == 0)
        g_behaviour.sequence = parse_codes(g_behaviour.mode.substr(9));
    g_behaviour.request_log = env_or("STANDIN_REQUEST_LOG", "");
    g_behaviour.pages = env_or("STANDIN_PAGES", "");
    g_behaviour.posts = env_or("STANDIN_POSTS", "");

    if (auto report = env_or("STANDIN_REPORT", ""); !report.empty()) {
        std::string tmp = report + ".tmp";
        {
            std::ofstream out(tmp);
            for (char** e = environ; *e; ++e) out << *e << "\n";
            out << "pid=" << ::getpid() << "\n";
            out << "pgid=" << ::getpgrp() << "\n";
            if (child > 0) out << "child=" << child << "\n";
        }
        std::rename(tmp.c_str(), report.c_str());
    }
    if (g_behaviour.mode == "exit") return 0;
    if (int delay = std::atoi(env_or("STANDIN_DELAY_MS", "0").c_str()); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));

    if (g_behaviour.mode == "flood") {
        std::thread err(flood, STDERR_FILENO);
        flood(STDOUT_FILENO);
        err.join();
    }
    int port = std::atoi(env_or("PORT", "3579").c_str());
    std::string family = env_or("STANDIN_FAMILY", "");
    int v4 = family == "6" ? -1 : listen_on(AF_INET, port);
    int v6 = family == "4" ? -1 : listen_on(AF_INET6, port);
    if (v4 < 0 && v6 < 0) {
        std::perror("stand-in sidecar: cannot listen");
        return 1;
    }
    std::printf("listening on port %d\n", port);
    std::fflush(stdout);
    if (v6 >= 0) std::thread(accept_loop, v6).detach();
    if (v4 >= 0) accept_loop(v4);
    for (;;) ::pause();
}
