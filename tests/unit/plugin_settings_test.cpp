/*
 * Checks how plugin settings are decoded and used. Each plugin's decode_settings takes a JSON
 * entry and returns either settings or an error whose text names the member and the reason. The
 * entries configured in the default application context must decode, and check_open_target applies
 * the shell's open setting to a target. The last tests build an app with the shell, notification
 * and updater plugins and read back the settings each plugin keeps as app state. They also expect
 * an entry that does not decode to cause a fatal stop naming plugins.<name> and carrying that
 * plugin's own error.
 */
#include "framework/plugin_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/app.h"
#include "framework/fatal.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/updater.h"
#include "orvantine/app_context.h"

namespace {

using json = nlohmann::json;
namespace updater = fw::plugins::updater;
namespace shell = fw::plugins::shell;

// Builds the default context once, on first use, and returns the named plugin's entry; at throws
// if the name is absent.
const json& configured(const char* name) {
    static const auto context = orvantine::build_app_context({});
    return context.settings.plugins.at(name);
}

TEST(UpdaterSettings, ConfiguredEntryKeepsAnEmptyKeyAndSkipsActive) {
    auto s = updater::decode_settings(configured("updater"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    // The configured pubkey is present but empty, which differs from an absent one, as the null
    // entry below shows.
    EXPECT_EQ(s->pubkey, std::optional<std::string>(""));
    ASSERT_EQ(s->endpoints.size(), 1u);
    EXPECT_TRUE(s->endpoints[0].starts_with("https://")) << s->endpoints[0];
    // The placeholders in double braces are still unfilled at decode time.
    EXPECT_TRUE(s->endpoints[0].ends_with("/updates/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_FALSE(s->dangerous_insecure_transport_protocol);

    // "active" is not part of the form: any value of it, or of any other unknown key, is skipped.
    auto skipped =
        updater::decode_settings({{"active", "not even a flag"}, {"colour", 3}, {"pubkey", ""}});
    ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
    updater::Settings expected;
    expected.pubkey = "";
    // pubkey was the only known key, so the result equals default Settings with just pubkey set.
    EXPECT_EQ(*skipped, expected);
    // A null entry decodes to defaults with no pubkey at all.
    EXPECT_EQ(updater::decode_settings(nullptr)->pubkey, std::nullopt);
}

TEST(UpdaterSettings, InsecureEndpointNeedsTheSwitch) {
    // A plain http endpoint, which is refused unless the insecure-transport switch is on.
    const json http = json::array({"http://updates.example.org/{{target}}"});
    struct Case {
        json entry;
        bool accepted;
    };
    // The rows show that the switch may be spelled in camel case or hyphenated but not both at
    // once, and that dangerousAcceptInvalidCerts does not stand in for it. The scheme check
    // ignores case, and a non-URL fails even with the switch on. endpoints must be an array, and
    // an entry that is not a map is refused.
    const Case cases[] = {
        {{{"endpoints", http}}, false},
        {{{"endpoints", http}, {"dangerousInsecureTransportProtocol", false}}, false},
        {{{"endpoints", http}, {"dangerousInsecureTransportProtocol", true}}, true},
        {{{"endpoints", http}, {"dangerous-insecure-transport-protocol", true}}, true},
        {{{"endpoints", http}, {"dangerousAcceptInvalidCerts", true}}, false},
        {{{"endpoints", json::array({"ftp://updates.example.org/x"})}}, false},
        {{{"endpoints", json::array({"HTTPS://updates.example.org/x"})}}, true},
        {{{"endpoints", json::array({"not a url"})}, {"dangerousInsecureTransportProtocol", true}},
         false},
        {{{"endpoints", "https://updates.example.org/"}}, false},
        {{{"endpoints", http},
          {"dangerousInsecureTransportProtocol", true},
          {"dangerous-insecure-transport-protocol", true}},
         false},
        {{{"dangerous-accept-invalid-hostnames", "yes"}}, false},
        {{{"pubkey", 7}}, false},
        {{{"windows", {{"installMode", "passive"}}}}, true},
        {json::array(), false},
    };
    for (const auto& c : cases) {
        auto s = updater::decode_settings(c.entry);
        EXPECT_EQ(s.has_value(), c.accepted)
            << c.entry.dump() << (s ? "" : ": " + s.error().text());
    }
    // The certificate and hostname switches also accept the hyphenated spelling and set the same
    // fields.
    auto hyphenated = updater::decode_settings(
        {{"dangerous-accept-invalid-certs", true}, {"dangerous-accept-invalid-hostnames", true}});
    ASSERT_TRUE(hyphenated.has_value());
    EXPECT_TRUE(hyphenated->dangerous_accept_invalid_certs);
    EXPECT_TRUE(hyphenated->dangerous_accept_invalid_hostnames);
}

TEST(PluginSettings, ARefusedEntrySaysWhichMemberAndWhy) {
    using Decode = std::function<std::string(const json&)>;
    // Turns any decoder's result into one string, "accepted" or the error text, so a single table
    // can hold rows for different decoders.
    auto text_of = [](auto decode) -> Decode {
        return [decode](const json& entry) {
            auto s = decode(entry);
            return s ? std::string("accepted") : s.error().text();
        };
    };
    const Decode up = text_of([](const json& e) { return updater::decode_settings(e); });
    const Decode sh = text_of([](const json& e) { return shell::decode_settings(e); });
    struct Case {
        // A reference is enough because up and sh outlive the table.
        const Decode& decode;
        json entry;
        std::string text;  // the start of the error
    };
    const Case cases[] = {
        {up, json::array(), "invalid type: array, expected a map"},
        {up,
         {{"endpoints", "https://u.example.org/"}},
         "\"endpoints\": expected an array, found string"},
        {up, {{"endpoints", json::array({7})}}, "\"endpoints\": expected a string, found number"},
        {up,
         {{"endpoints", json::array({"http://u.example.org/"})}},
         "\"endpoints\": the endpoint \"http://u.example.org/\" must use the https scheme; "
         "insecure "
         "transport is allowed only with \"dangerousInsecureTransportProtocol\""},
        {up, {{"pubkey", 7}}, "\"pubkey\": expected a string, found number"},
        {up, {{"windows", "passive"}}, "\"windows\": expected a map, found string"},
        {up,
         {{"dangerous-accept-invalid-hostnames", "yes"}},
         "\"dangerous-accept-invalid-hostnames\": expected a boolean, found string"},
        // Two spellings of one switch are refused even when one of them is null.
        {up,
         {{"dangerous-insecure-transport-protocol", nullptr},
          {"dangerousInsecureTransportProtocol", true}},
         "duplicate field \"dangerousInsecureTransportProtocol\" (also given as "
         "\"dangerous-insecure-transport-protocol\")"},
        {sh, json::array(), "invalid type: array, expected a map"},
        {sh, {{"open", 1}}, "\"open\": expected a boolean or a pattern, found number"},
        {sh, {{"open", "(unclosed"}}, "\"open\": invalid pattern \"(unclosed\": "},
    };
    for (const auto& c : cases) {
        auto text = c.decode(c.entry);
        // Only the start is compared, so whatever follows the colon of the pattern error does not
        // matter.
        EXPECT_TRUE(text.starts_with(c.text)) << c.entry.dump() << ": " << text;
    }
}

TEST(ShellSettings, OpenFalseRefusesEveryTarget) {
    auto s = shell::decode_settings(configured("shell"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    // The configured entry has no pattern, and then every target is refused, the empty string
    // included.
    EXPECT_EQ(s->open_pattern, std::nullopt);
    for (const char* target :
         {"https://example.org/", "mailto:someone@example.org", "", "file:///etc/passwd"}) {
        EXPECT_FALSE(shell::check_open_target(*s, target).has_value()) << target;
    }
    // An empty object refuses too, so refusal is what a missing open gives.
    EXPECT_FALSE(shell::check_open_target(*shell::decode_settings(json::object()), "https://a.b/")
                     .has_value());
}

TEST(ShellSettings, OpenTrueOrAPatternAllowsMatchingTargets) {
    // open true applies a built-in rule that, by these checks, allows https and mailto targets but
    // not file or javascript ones.
    auto defaults = shell::decode_settings({{"open", true}});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_TRUE(shell::check_open_target(*defaults, "https://example.org/page").has_value());
    EXPECT_TRUE(shell::check_open_target(*defaults, "mailto:someone@example.org").has_value());
    EXPECT_FALSE(shell::check_open_target(*defaults, "file:///etc/passwd").has_value());
    EXPECT_FALSE(shell::check_open_target(*defaults, "javascript:alert(1)").has_value());

    // A string is used as the pattern targets must match; this one lets through only targets under
    // the docs host.
    auto own = shell::decode_settings({{"open", "^https://docs\\.example\\.org/"}});
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(shell::check_open_target(*own, "https://docs.example.org/a").has_value());
    EXPECT_FALSE(shell::check_open_target(*own, "https://example.org/").has_value());

    // A pattern that does not compile, a number, or an entry that is not an object fails at decode
    // time, before any target is checked.
    EXPECT_FALSE(shell::decode_settings({{"open", "(unclosed"}}).has_value());
    EXPECT_FALSE(shell::decode_settings({{"open", 1}}).has_value());
    EXPECT_FALSE(shell::decode_settings("open").has_value());
}

TEST(NotificationSettings, TakesAnEmptyObjectOrNothing) {
    // The configured entry and null are accepted; an array is refused.
    EXPECT_TRUE(fw::plugins::notification::decode_settings(configured("notification")).has_value());
    EXPECT_TRUE(fw::plugins::notification::decode_settings(nullptr).has_value());
    EXPECT_FALSE(fw::plugins::notification::decode_settings(json::array()).has_value());
}

// Returns a new builder on each call, so every build starts from the same three plugins.
fw::AppBuilder builder_with_plugins() {
    auto builder = fw::new_app_builder();
    fw::add_plugin(builder, fw::plugins::shell::init());
    fw::add_plugin(builder, fw::plugins::notification::init());
    fw::add_plugin(builder, fw::plugins::updater::Builder().build());
    return builder;
}

TEST(PluginRegistration, EachPluginKeepsItsDecodedSettings) {
    auto app = fw::build_app(builder_with_plugins(), orvantine::build_app_context({}));
    ASSERT_TRUE(app.has_value()) << app.error().text();
    // Each plugin keeps its decoded Settings as app state found by type; a null pointer would mean
    // none was stored.
    auto* up = fw::try_get_state<updater::Settings>(*app);
    ASSERT_NE(up, nullptr);
    // These match the configured entries checked above: an empty pubkey and no open pattern.
    EXPECT_EQ(up->pubkey, std::optional<std::string>(""));
    auto* sh = fw::try_get_state<shell::Settings>(*app);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->open_pattern, std::nullopt);
}

TEST(PluginRegistration, AnEntryThatDoesNotFitStopsNamingThePlugin) {
    const std::pair<const char*, json> cases[] = {
        {"updater", {{"endpoints", json::array({"http://updates.example.org/"})}}},
        {"shell", {{"open", 5}}},
        {"notification", json::array()},
    };
    for (const auto& [name, entry] : cases) {
        // Each row gets a fresh default context with only that plugin's entry overwritten.
        auto context = orvantine::build_app_context({});
        context.settings.plugins[name] = entry;
        // build_app reports the bad entry by throwing fw::FatalStop, which the test catches so the
        // process goes on.
        try {
            (void)fw::build_app(builder_with_plugins(), std::move(context));
            ADD_FAILURE() << name << ": no fatal stop";
        } catch (const fw::FatalStop& stop) {
            EXPECT_NE(stop.message().find(std::string("plugins.") + name), std::string::npos)
                << stop.message();
            // The stop message must also contain the plugin's own decode error for the same entry,
            // picked here by plugin name.
            auto own = std::string(name) == "updater"
                           ? updater::decode_settings(entry).error().text()
                       : std::string(name) == "shell"
                           ? shell::decode_settings(entry).error().text()
                           : fw::plugins::notification::decode_settings(entry).error().text();
            EXPECT_NE(stop.message().find(own), std::string::npos) << stop.message();
        }
    }
}

}  // namespace
