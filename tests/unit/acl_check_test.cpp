#include <gtest/gtest.h>

#include "acl_test_data.h"

namespace {

constexpr const char* kFrontend = "http://localhost:3579/";

const fw::AccessAuthority& authority() {
    static const fw::AccessAuthority a = acl_test::program_authority();
    return a;
}

fw::CheckResult call(std::string_view key, std::string_view window = "main",
                     std::string_view page = kFrontend, std::string_view webview = "") {
    fw::CommandCall c;
    c.key = key;
    c.window_label = window;
    c.webview_label = webview.empty() ? window : webview;
    c.page = fw::classify_page(page, std::string(kFrontend));
    return authority().check(c);
}

std::string not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

TEST(AclCheck, DecidesCallsFromTheMainWindowAndItsPages) {
    struct Case {
        const char* what;
        const char* key;
        const char* window;
        const char* page;
        const char* webview;
        int grants;  // -1: refused as not allowed
    } cases[] = {
        {"granted once", "plugin:window|close", "main", kFrontend, "", 1},
        {"granted twice", "plugin:window|is_visible", "main", kFrontend, "", 2},
        {"other path of the local server", "plugin:window|close", "main",
         "http://localhost:3579/sessions/7?x=1#top", "", 1},
        {"host written in capitals", "plugin:window|close", "main", "HTTP://LOCALHOST:3579/", "",
         1},
        {"app protocol page", "plugin:window|close", "main", "app://localhost/index.html", "", 1},
        {"other web view inside main", "plugin:window|close", "main", kFrontend, "side", 1},
        {"label differs in case", "plugin:window|close", "Main", kFrontend, "", -1},
        {"label has more after it", "plugin:window|close", "main2", kFrontend, "", -1},
        {"web view called main in another window", "plugin:window|close", "other", kFrontend,
         "main", -1},
        {"another port", "plugin:window|close", "main", "http://localhost:3580/", "", -1},
        {"default port", "plugin:window|close", "main", "http://localhost/", "", -1},
        {"numeric host", "plugin:window|close", "main", "http://127.0.0.1:3579/", "", -1},
        {"navigated away", "plugin:window|close", "main", "https://example.org/", "", -1},
        {"navigated away, default set", "plugin:app|version", "main", "https://example.org/", "",
         -1},
        {"navigated away, spawn", "plugin:shell|spawn", "main", "https://example.org/", "", -1},
        {"look-alike host", "plugin:window|close", "main", "http://localhost:3579.evil.org/", "",
         -1},
        {"port that wraps to 3579", "plugin:window|close", "main", "http://localhost:69115/", "",
         -1},
        {"leading zeros in the port", "plugin:window|close", "main", "http://localhost:03579/", "",
         1},
        {"user info hiding the host", "plugin:window|close", "main",
         "http://localhost:3579@evil.org/", "", -1},
        {"other scheme", "plugin:window|close", "main", "https://localhost:3579/", "", -1},
        {"opaque page", "plugin:window|close", "main", "about:blank", "", -1},
        {"not a URL", "plugin:window|close", "main", "::nonsense", "", -1},
        {"set_size has no grant", "plugin:window|set_size", "main", kFrontend, "", -1},
        {"create has no grant", "plugin:window|create", "main", kFrontend, "", -1},
        {"app_hide has no grant", "plugin:app|app_hide", "main", kFrontend, "", -1},
        {"stdin_write has no grant", "plugin:shell|stdin_write", "main", kFrontend, "", -1},
        {"toggle_maximize has no grant", "plugin:window|toggle_maximize", "main", kFrontend, "",
         -1},
        {"group in another case", "plugin:Window|close", "main", kFrontend, "", -1},
        {"unknown group", "plugin:nothing|close", "main", kFrontend, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = call(c.key, c.window, c.page, c.webview);
        if (c.grants < 0) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), not_allowed(c.key));
            EXPECT_EQ(result.error().kind, fw::RefusalKind::NotAllowed);
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(result->grants.size(), static_cast<std::size_t>(c.grants));
            EXPECT_TRUE(result->checked);
        }
    }
}

TEST(AclCheck, HandsSpawnTheScopeOfItsScopedGrantOnly) {
    auto spawn = call("plugin:shell|spawn");
    ASSERT_TRUE(spawn);
    ASSERT_EQ(spawn->grants.size(), 2u);
    EXPECT_FALSE(spawn->grants[0]->scope_id);
    EXPECT_EQ(spawn->grants[1]->scope_id, 1u);
    ASSERT_EQ(spawn->command_scope.allow.size(), 1u);
    EXPECT_EQ(spawn->command_scope.allow[0].dump(),
              R"({"args":true,"name":"binaries/bun-server","sidecar":true})");
    EXPECT_TRUE(spawn->command_scope.deny.empty());
    EXPECT_EQ(spawn->global_scope, fw::ScopeValues{});

    for (const char* key : {"plugin:shell|execute", "plugin:shell|kill", "plugin:shell|open"}) {
        auto r = call(key);
        ASSERT_TRUE(r) << key;
        EXPECT_EQ(r->command_scope, fw::ScopeValues{}) << key;
    }
}

TEST(AclCheck, KeysWithoutThePluginPrefixGoToTheApplicationUnchecked) {
    for (const char* key : {"greet", "", "window|close", "Plugin:window|close", "plugin"}) {
        auto r = call(key, "other", "https://example.org/");
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().text(), "Command " + std::string(key) + " not found");
        EXPECT_EQ(r.error().kind, fw::RefusalKind::NotFound) << key;
    }
    fw::CommandCall registered;
    registered.key = "greet";
    registered.page = fw::classify_page("https://example.org/", std::string(kFrontend));
    registered.has_app_command = [](std::string_view name) { return name == "greet"; };
    auto r = authority().check(registered);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->checked);
    EXPECT_TRUE(r->grants.empty());
}

TEST(AclCheck, RefusesMalformedKeysClearly) {
    const std::string long_key = "plugin:window|" + std::string(100000, 'x');
    struct Case {
        const char* what;
        std::string key;
    } cases[] = {
        {"prefix only", "plugin:"},
        {"no bar", "plugin:windowclose"},
        {"two bars", "plugin:window|close|close"},
        {"no group", "plugin:|close"},
        {"no command", "plugin:window|"},
        {"bar in a granted key's place", "plugin:window||close"},
        {"very long", long_key},
        {"not UTF-8", "plugin:window|clo\xc3se"},
        {"inner NUL", std::string("plugin:window|close\0x", 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call(c.key);
        ASSERT_FALSE(r);
        const auto& text = r.error().text();
        EXPECT_TRUE(text.starts_with("Command plugin:")) << text;
        EXPECT_TRUE(text.ends_with(" not allowed by ACL")) << text;
        EXPECT_EQ(r.error().kind, fw::RefusalKind::NotAllowed);
        // The text goes back to the page: bounded and valid UTF-8 whatever the key was.
        EXPECT_LT(text.size(), 400u);
        EXPECT_NO_THROW((void)nlohmann::json(text).dump());
    }
    EXPECT_EQ(call("plugin:window|clo\xc3se").error().text(),
              "Command plugin:window|clo\xef\xbf\xbdse not allowed by ACL");
}

TEST(AclCheck, ChannelDataCommandIsNeverRefusedForWantOfAGrant) {
    auto r = call(fw::kChannelDataCommand, "anything", "https://example.org/");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->grants.empty());
}

// A small authority with refusals, remote grants, web-view patterns and global scopes, which the
// program's own grants do not use.
TEST(AclCheck, RefusalsComeFirstAndRemoteGrantsMatchTheirAddress) {
    const auto grant = [](std::vector<const char*> windows, std::vector<const char*> webviews,
                          fw::CommandOrigin origin, std::optional<std::uint64_t> scope = {}) {
        fw::CommandGrant g;
        g.scope_id = scope;
        for (auto w : windows) g.window_patterns.emplace_back(w);
        for (auto w : webviews) g.webview_patterns.emplace_back(w);
        g.origin = std::move(origin);
        return g;
    };
    const fw::RemoteOrigin docs{fw::GlobPattern("https://docs.example.org/*")};
    fw::CommandGrantTable granted{
        {"plugin:demo|read",
         {grant({"main"}, {}, fw::LocalOrigin{}, 7), grant({}, {"viewer-*"}, docs)}},
        {"plugin:demo|write", {grant({"*"}, {}, fw::LocalOrigin{})}},
    };
    fw::CommandGrantTable refused{
        {"plugin:demo|write", {grant({"locked"}, {}, fw::LocalOrigin{})}}};
    fw::CommandScope scopes{{7, fw::ScopeEntry{{"a"}, {"b"}}}};
    fw::GlobalScopes global{{"demo", fw::ScopeEntry{{"g"}, {}}}};
    auto built = fw::build_access_authority({}, granted, refused, scopes, global, false);
    ASSERT_TRUE(built) << built.error().text();

    const auto check = [&](const char* key, const char* window, const char* webview,
                           const char* page) {
        fw::CommandCall c;
        c.key = key;
        c.window_label = window;
        c.webview_label = webview;
        c.page = fw::classify_page(page, std::string(kFrontend));
        return built->check(c);
    };
    auto local = check("plugin:demo|read", "main", "main", kFrontend);
    ASSERT_TRUE(local);
    ASSERT_EQ(local->grants.size(), 1u);
    EXPECT_EQ(local->command_scope, (fw::ScopeValues{{"a"}, {"b"}}));
    EXPECT_EQ(local->global_scope, (fw::ScopeValues{{"g"}, {}}));

    auto remote = check("plugin:demo|read", "docs", "viewer-1", "https://docs.example.org/a");
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->grants.size(), 1u);
    EXPECT_EQ(remote->command_scope, fw::ScopeValues{});
    EXPECT_FALSE(check("plugin:demo|read", "docs", "viewer-1", "https://evil.org/a"));
    EXPECT_FALSE(check("plugin:demo|read", "docs", "other", "https://docs.example.org/a"));
    // A local page is never served by a remote grant, nor a remote page by a local one.
    EXPECT_FALSE(check("plugin:demo|read", "docs", "viewer-1", kFrontend));

    EXPECT_TRUE(check("plugin:demo|write", "open", "open", kFrontend));
    auto locked = check("plugin:demo|write", "locked", "locked", kFrontend);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text(), "Command plugin:demo|write not allowed by ACL");

    fw::CommandGrantTable dangling{
        {"plugin:demo|read", {grant({"main"}, {}, fw::LocalOrigin{}, 9)}}};
    EXPECT_FALSE(fw::build_access_authority({}, dangling, {}, {}, {}, false));
}

TEST(AclCheck, CheckedApplicationCommandsNeedAGrantAndAHandler) {
    fw::CommandGrant g;
    g.window_patterns.emplace_back("main");
    auto built = fw::build_access_authority({}, {{"greet", {g}}, {"ghost", {g}}}, {}, {}, {}, true);
    ASSERT_TRUE(built);
    const auto check = [&](const char* key, const char* window) {
        fw::CommandCall c;
        c.key = key;
        c.window_label = window;
        c.webview_label = window;
        c.page = fw::classify_page(kFrontend, std::string(kFrontend));
        c.has_app_command = [](std::string_view n) { return n == "greet"; };
        return built->check(c);
    };
    EXPECT_TRUE(check("greet", "main"));
    EXPECT_EQ(check("greet", "other").error().text(), "Command greet not allowed by ACL");
    EXPECT_EQ(check("greet", "other").error().kind, fw::RefusalKind::NotAllowed);
    EXPECT_EQ(check("ghost", "main").error().text(), "Command ghost not found");
    EXPECT_EQ(check("ghost", "main").error().kind, fw::RefusalKind::NotFound);
}

TEST(AclPageKind, WithoutAFrontendLocationOnlyTheAppProtocolIsLocal) {
    EXPECT_TRUE(fw::classify_page("app://localhost/x", std::nullopt).local);
    EXPECT_FALSE(fw::classify_page("http://localhost:3579/", std::nullopt).local);
    EXPECT_FALSE(fw::classify_page("app://elsewhere/x", std::nullopt).local);
    EXPECT_EQ(fw::classify_page("HTTPS://Example.ORG/a", std::nullopt).address,
              "https://example.org/a");
}

// The engine's origin of the document can only take the local standing away.
TEST(AclPageKind, ADocumentWhoseOriginIsNotItsAddresssIsRemote) {
    struct Case {
        const char* address;
        const char* origin;
        bool local;
    };
    const Case cases[] = {
        {"http://localhost:3579/a/b", "http://localhost:3579", true},
        {"http://LOCALHOST:3579/", "http://localhost:3579", true},
        {"http://localhost:3579/", "null", false},  // sandboxed without allow-same-origin
        {"http://localhost:3579/", "", false},
        {"http://localhost:3579/", "http://localhost:3580", false},
        {"http://localhost:3579/", "http://127.0.0.1:3579", false},
        {"http://127.0.0.1:3579/", "http://localhost:3579", false},  // remote by address
        {"about:srcdoc", "http://localhost:3579", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.origin);
        EXPECT_EQ(fw::classify_document(c.address, c.origin, std::string(kFrontend)).local,
                  c.local);
    }
    // The same document asked again under another front-end location gets a fresh answer.
    EXPECT_TRUE(fw::classify_document("http://localhost:3579/", "http://localhost:3579",
                                      std::string(kFrontend))
                    .local);
    EXPECT_FALSE(fw::classify_document("http://localhost:3579/", "http://localhost:3579",
                                       std::string("http://localhost:3580/"))
                     .local);
    EXPECT_TRUE(fw::of_frontend_location("http://localhost:3579/x", std::string(kFrontend)));
    EXPECT_FALSE(
        fw::of_frontend_location("http://localhost:3579/x", std::string("http://localhost:3580/")));
    EXPECT_FALSE(fw::of_frontend_location("app://localhost/x", std::string(kFrontend)));
    EXPECT_FALSE(fw::of_frontend_location("http://localhost:3579/x", std::nullopt));
}

}  // namespace
