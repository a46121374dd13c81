/*
 * Checks read_window_settings against several kinds of input. An empty record must give the
 * default window, and each declared key and each of its aliases must reach a field. Unknown or
 * doubled names and wrongly typed values must be refused with the key named, while text styles,
 * URL kinds, colours and identifiers must be read into their typed forms. read_ok and read_error
 * turn a wrong outcome into a test failure rather than a crash. samples gives one non-default
 * value per key, in the order window_setting_names declares them.
 */
#include <gtest/gtest.h>

#include <set>

#include "framework/config_readers.h"

namespace {

using json = nlohmann::json;

// On failure the expectation is recorded and a default WindowSettings returned, so the test keeps
// running and its later comparisons fail too.
fw::WindowSettings read_ok(const json& record) {
    auto r = fw::read_window_settings(record);
    EXPECT_TRUE(r.has_value()) << record.dump() << ": " << r.error().text();
    return r ? *r : fw::WindowSettings{};
}

// Returns the error text, or an empty string when the record was accepted, so callers' find()
// checks then fail.
std::string read_error(const json& record) {
    auto r = fw::read_window_settings(record);
    EXPECT_FALSE(r.has_value()) << "accepted " << record.dump();
    return r ? std::string() : r.error().text();
}

// Converts "minWidth" to "min-width".
std::string hyphenated(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        // Only ASCII capitals are split, so "dataStoreIdentifier" becomes "data-store-identifier"
        // and a name without capitals comes back unchanged.
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// An empty object must equal a value-initialised WindowSettings. The checks after it pin the
// actual defaults: label main, visible, not centred, 800 by 600, and index.html relative to the
// app.
TEST(WindowSettingsReader, EmptyRecordIsTheDefaultWindow) {
    auto w = read_ok(json::object());
    EXPECT_EQ(w, fw::WindowSettings{});
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.center);
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_EQ(w.url, (fw::WindowUrl{fw::WindowUrl::Kind::AppRelative, "index.html"}));
    EXPECT_EQ(w.title, fw::kDefaultWindowTitle);
}

// One non-default value per key: each key must reach a field, and each of its other names the
// same field.
const std::vector<std::pair<std::string, json>>& samples() {
    // Entry i must name the same key as window_setting_names()[i].front(), and its value must
    // differ from the default so that reading it changes the settings.
    static const std::vector<std::pair<std::string, json>> table = {
        {"label", "other"},
        {"create", false},
        {"url", "https://example.org/"},
        {"userAgent", "agent"},
        {"dragDropEnabled", false},
        {"center", true},
        {"x", 10},
        {"y", 20},
        {"width", 1000},
        {"height", 700},
        {"minWidth", 1},
        {"minHeight", 2},
        {"maxWidth", 3},
        {"maxHeight", 4},
        {"preventOverflow", true},
        {"resizable", false},
        {"maximizable", false},
        {"minimizable", false},
        {"closable", false},
        {"title", "T"},
        {"fullscreen", true},
        {"focus", false},
        {"focusable", false},
        {"transparent", true},
        {"maximized", true},
        {"visible", false},
        {"decorations", false},
        {"alwaysOnBottom", true},
        {"alwaysOnTop", true},
        {"visibleOnAllWorkspaces", true},
        {"contentProtected", true},
        {"skipTaskbar", true},
        {"windowClassname", "cls"},
        {"theme", "dark"},
        {"titleBarStyle", "overlay"},
        {"trafficLightPosition", {{"x", 1}, {"y", 2}}},
        {"hiddenTitle", true},
        {"acceptFirstMouse", true},
        {"tabbingIdentifier", "tab"},
        {"additionalBrowserArgs", "--a"},
        {"shadow", false},
        {"windowEffects", {{"effects", {"blur"}}}},
        {"incognito", true},
        {"parent", "p"},
        {"proxyUrl", "http://proxy:8080/"},
        {"zoomHotkeysEnabled", true},
        {"browserExtensionsEnabled", true},
        {"useHttpsScheme", true},
        {"devtools", true},
        {"backgroundColor", "#102030"},
        {"backgroundThrottling", "suspend"},
        {"javascriptDisabled", true},
        {"allowLinkPreview", false},
        {"disableInputAccessoryView", true},
        {"dataDirectory", "/tmp/d"},
        {"dataStoreIdentifier",
         json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {"scrollBarStyle", "fluentOverlay"},
    };
    return table;
}

// 57 keys plus 32 aliases give 89 names, and all 89 must be distinct.
TEST(WindowSettingsReader, AcceptsExactlyTheKeysAndTheirAliases) {
    const auto& names = fw::window_setting_names();
    ASSERT_EQ(names.size(), 57u);
    std::size_t accepted = 0;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto key = std::string(names[i].front());
        ASSERT_EQ(key, samples()[i].first) << "keys out of declared order at " << i;
        const auto& value = samples()[i].second;
        auto by_key = read_ok({{key, value}});
        EXPECT_NE(by_key, fw::WindowSettings{}) << key << " changed nothing";
        // A key with capitals counts as multi-word and expects exactly its hyphenated alias,
        // except windowClassname, which has none; disableInputAccessoryView also has a snake_case
        // alias.
        bool multi_word = key != hyphenated(key);
        std::vector<std::string> expected_aliases;
        if (multi_word && key != "windowClassname") expected_aliases.push_back(hyphenated(key));
        if (key == "disableInputAccessoryView")
            expected_aliases.push_back("disable_input_accessory_view");
        std::vector<std::string> aliases(names[i].begin() + 1, names[i].end());
        EXPECT_EQ(aliases, expected_aliases) << key;
        // Each alias given alone must produce exactly the settings its key does.
        for (const auto& alias : aliases) EXPECT_EQ(read_ok({{alias, value}}), by_key) << alias;
        for (auto n : names[i]) seen.insert(std::string(n));
        accepted += names[i].size();
    }
    EXPECT_EQ(accepted, 89u);
    EXPECT_EQ(seen.size(), 89u);
}

TEST(WindowSettingsReader, RefusesOtherNamesAndDoubleGivenKeys) {
    // Near misses of real names must be refused, and the message must quote the name as given.
    // These include wrong case, underscores, mixed separators, and a hyphenated windowClassname.
    for (const char* name : {"window-classname", "minwidth", "MinWidth", "min_width",
                             "disable_input-accessory-view", "colour"}) {
        auto message = read_error({{name, 1}});
        EXPECT_NE(message.find(std::string("\"") + name + "\""), std::string::npos) << message;
    }
    // Giving a key together with its alias is refused, and the message names the key.
    auto twice = read_error({{"minWidth", 1}, {"min-width", 2}});
    EXPECT_NE(twice.find("minWidth"), std::string::npos) << twice;
    // A record that is not an object is refused.
    EXPECT_FALSE(fw::read_window_settings(json::array()).has_value());
}

TEST(WindowSettingsReader, WrongValueTypesNameTheKey) {
    // Each refused value must produce a message quoting the key as written, alias included. The
    // cases include a 300 colour component beyond a byte, an identifier of 2 bytes instead of 16,
    // enumerated texts in the wrong case, and a position object with a z.
    const std::pair<const char*, json> cases[] = {
        {"width", "wide"},
        {"visible", 1},
        {"title", false},
        {"min-width", "x"},
        {"preventOverflow", {{"width", 1}}},
        {"backgroundColor", "#12"},
        {"backgroundColor", json::array({1, 2, 300})},
        {"dataStoreIdentifier", json::array({1, 2})},
        {"backgroundThrottling", "Suspend"},
        {"scrollBarStyle", "overlay"},
        {"proxyUrl", "not a url"},
        {"trafficLightPosition", {{"x", 1}, {"z", 2}}},
        {"theme", 3},
    };
    for (const auto& [key, value] : cases) {
        auto message = read_error({{key, value}});
        EXPECT_NE(message.find(std::string("\"") + key + "\""), std::string::npos) << message;
    }
}

TEST(WindowSettingsReader, TextStylesIgnoreCase) {
    // titleBarStyle and theme match regardless of case. Unknown or empty text falls back to
    // Visible or Light rather than being refused, and a null theme leaves the theme unset.
    const std::pair<const char*, fw::TitleBarStyle> styles[] = {
        {"overlay", fw::TitleBarStyle::Overlay}, {"OVERLAY", fw::TitleBarStyle::Overlay},
        {"Overlay", fw::TitleBarStyle::Overlay}, {"Transparent", fw::TitleBarStyle::Transparent},
        {"solid", fw::TitleBarStyle::Visible},   {"visible", fw::TitleBarStyle::Visible},
        {"", fw::TitleBarStyle::Visible},
    };
    for (const auto& [text, style] : styles) {
        EXPECT_EQ(read_ok({{"titleBarStyle", text}}).title_bar_style, style) << text;
    }
    EXPECT_EQ(read_ok({{"theme", "DARK"}}).theme, fw::Theme::Dark);
    EXPECT_EQ(read_ok({{"theme", "dim"}}).theme, fw::Theme::Light);
    EXPECT_EQ(read_ok({{"theme", nullptr}}).theme, std::nullopt);
}

TEST(WindowSettingsReader, WindowAddressKinds) {
    using K = fw::WindowUrl::Kind;
    // Only http and https, in any case, are External, while other schemes are CustomProtocol. Text
    // with no scheme, even an absolute path, is AppRelative, and the text is kept exactly as
    // written.
    const std::pair<const char*, K> cases[] = {
        {"index.html", K::AppRelative},
        {"pages/settings.html", K::AppRelative},
        {"/absolute/path", K::AppRelative},
        {"http://localhost:3579/", K::External},
        {"HTTPS://example.org/x", K::External},
        {"app://localhost/", K::CustomProtocol},
        {"mailto:someone@example.org", K::CustomProtocol},
    };
    for (const auto& [text, kind] : cases) {
        auto w = read_ok({{"url", text}});
        EXPECT_EQ(w.url.kind, kind) << text;
        EXPECT_EQ(w.url.text, text);
    }
}

TEST(WindowSettingsReader, OptionalForms) {
    // preventOverflow takes a bool or a width/height margin object, and its prevent-overflow alias
    // reads the same way.
    EXPECT_EQ(read_ok({{"preventOverflow", false}}).prevent_overflow, fw::PreventOverflow(false));
    EXPECT_EQ(read_ok({{"prevent-overflow", {{"width", 10}, {"height", 20.5}}}}).prevent_overflow,
              fw::PreventOverflow(fw::OverflowMargin{10, 20.5}));
    using C = std::array<std::uint8_t, 4>;
    // Hex colours of 3, 6 or 8 digits and arrays of 3 or 4 numbers are read; alpha defaults to
    // 0xff, and #abc doubles each digit to aa, bb, cc.
    const std::pair<json, C> colours[] = {
        {"#102030", C{0x10, 0x20, 0x30, 0xff}},     {"#10203040", C{0x10, 0x20, 0x30, 0x40}},
        {"#abc", C{0xaa, 0xbb, 0xcc, 0xff}},        {json::array({1, 2, 3}), C{1, 2, 3, 255}},
        {json::array({1, 2, 3, 4}), C{1, 2, 3, 4}},
    };
    for (const auto& [value, colour] : colours) {
        EXPECT_EQ(read_ok({{"backgroundColor", value}}).background_color, colour) << value.dump();
    }
    std::array<std::uint8_t, 16> id{};
    // Bytes 255 down to 240 form an identifier that must be read back byte for byte.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(read_ok({{"dataStoreIdentifier", id}}).data_store_identifier, id);
    // A null x leaves the position unset.
    EXPECT_EQ(read_ok({{"x", nullptr}}).x, std::nullopt);
}

}  // namespace
