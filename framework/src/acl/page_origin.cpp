#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <optional>

#include "base/page_address.h"
#include "framework/access.h"

namespace fw {

namespace {

struct Authority {
    std::string scheme;
    std::string host;
    std::optional<std::uint32_t> port;  // the scheme's default when the URL names none
};

std::optional<std::uint32_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

std::optional<boost::urls::url> normalised_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    // The parser lets a path follow the authority without a "/" ("http://host:1.evil/" reads as
    // port 1 and path ".evil/"); such a text is no URL.
    if (parsed->has_authority() && !parsed->encoded_path().empty() &&
        parsed->encoded_path().front() != '/') {
        return std::nullopt;
    }
    boost::urls::url url(*parsed);
    url.normalize();
    return url;
}

std::optional<Authority> authority_of(const boost::urls::url& url) {
    if (!url.has_authority()) return std::nullopt;
    Authority a;
    a.scheme = std::string(url.scheme());
    a.host = std::string(url.encoded_host());
    if (url.has_port() && !url.port().empty()) {
        // The parser's port number wraps above 65535; read the digits ourselves.
        std::uint32_t port = 0;
        for (const char digit : url.port()) {
            if (digit < '0' || digit > '9') return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535) return std::nullopt;
        }
        a.port = port;
    } else {
        a.port = default_port(a.scheme);
    }
    return a;
}

bool same_authority(const Authority& a, const Authority& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<Authority> authority_of_text(std::string_view text) {
    const auto url = normalised_url(text);
    return url ? authority_of(*url) : std::nullopt;
}

// The application's own addresses are the same for every call of a thread; parsing them once per
// thread spares each page call two URL parses.
struct KnownAuthority {
    bool filled = false;
    std::string text;
    bool is_url = false;
    std::optional<Authority> authority;
};

const KnownAuthority& known_authority(KnownAuthority& known, std::string_view text) {
    if (!known.filled || known.text != text) {
        const auto url = normalised_url(text);
        known.is_url = url.has_value();
        known.authority = url ? authority_of(*url) : std::nullopt;
        known.text = std::string(text);
        known.filled = true;
    }
    return known;
}

// The page's URL, already parsed and normalised.
PageOrigin classify_parsed(const boost::urls::url& page,
                           const std::optional<std::string>& frontend_location) {
    PageOrigin remote{false, std::string(page.buffer())};
    const auto page_authority = authority_of(page);
    if (!page_authority) return remote;

    static thread_local KnownAuthority app_base, frontend;
    const auto& app = known_authority(app_base, detail::app_protocol_base());
    if (app.authority && page_authority->scheme == app.authority->scheme &&
        page_authority->host == app.authority->host) {
        return PageOrigin{true, remote.address};
    }

    // A location that is no URL falls back to the application's own address.
    const KnownAuthority* base = &app;
    if (frontend_location) {
        const auto& f = known_authority(frontend, *frontend_location);
        if (f.is_url) base = &f;
    }
    if (base->is_url && base->authority && same_authority(*page_authority, *base->authority)) {
        return PageOrigin{true, remote.address};
    }
    return remote;
}

}  // namespace

PageOrigin classify_page(std::string_view page_url,
                         const std::optional<std::string>& frontend_location) {
    const auto page = normalised_url(page_url);
    if (!page) return PageOrigin{false, std::string(page_url)};
    return classify_parsed(*page, frontend_location);
}

namespace {

PageOrigin classify_document_uncached(std::string_view page_url, std::string_view engine_origin,
                                      const std::optional<std::string>& frontend_location) {
    const auto address = normalised_url(page_url);
    if (!address) return PageOrigin{false, std::string(page_url)};
    PageOrigin page = classify_parsed(*address, frontend_location);
    if (!page.local) return page;
    const auto a = authority_of(*address);
    const auto o = authority_of_text(engine_origin);
    // An opaque origin serialises as "null", which has no authority.
    if (!a || !o || !same_authority(*a, *o)) page.local = false;
    return page;
}

bool of_frontend_location_uncached(std::string_view page_url,
                                   const std::optional<std::string>& frontend_location) {
    const auto page = normalised_url(page_url);
    const auto frontend = normalised_url(*frontend_location);
    const auto p = page ? authority_of(*page) : std::nullopt;
    const auto f = frontend ? authority_of(*frontend) : std::nullopt;
    return p && f && same_authority(*p, *f);
}

// A document makes all its calls with the same address and origin, so each thread keeps the
// answer for the inputs it saw last; anything else is worked out afresh. The application's own
// address is fixed, so the inputs alone decide the answer.
struct LastDocument {
    bool filled = false;
    std::string url;
    std::string origin;
    std::optional<std::string> frontend;
    PageOrigin answer;
};

struct LastFrontendCheck {
    bool filled = false;
    std::string url;
    std::string frontend;
    bool answer = false;
};

}  // namespace

PageOrigin classify_document(std::string_view page_url, std::string_view engine_origin,
                             const std::optional<std::string>& frontend_location) {
    static thread_local LastDocument last;
    if (!last.filled || last.url != page_url || last.origin != engine_origin ||
        last.frontend != frontend_location) {
        last.answer = classify_document_uncached(page_url, engine_origin, frontend_location);
        last.url = std::string(page_url);
        last.origin = std::string(engine_origin);
        last.frontend = frontend_location;
        last.filled = true;
    }
    return last.answer;
}

bool of_frontend_location(std::string_view page_url,
                          const std::optional<std::string>& frontend_location) {
    if (!frontend_location) return false;
    static thread_local LastFrontendCheck last;
    if (!last.filled || last.url != page_url || last.frontend != *frontend_location) {
        last.answer = of_frontend_location_uncached(page_url, frontend_location);
        last.url = std::string(page_url);
        last.frontend = *frontend_location;
        last.filled = true;
    }
    return last.answer;
}

}  // namespace fw
