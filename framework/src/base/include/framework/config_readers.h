#pragma once

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.h"
#include "framework/semver.h"
#include "framework/window_settings.h"

// Readers of the configuration's written forms. The framework reads with them, and a
// configuration generator checks its files with the same ones.
namespace fw {

// One window's settings from a JSON object. Every key takes its default when not given; a key may
// also be written in its hyphenated form ("min-width"). Any other key is refused by name, as is a
// key given twice under its two names.
Result<WindowSettings> read_window_settings(const nlohmann::json& record);

// The accepted names of the window settings, each key followed by its other names.
const std::vector<std::vector<std::string_view>>& window_setting_names();

// A window address: http(s) URLs are external, other URLs use a custom protocol, anything that is
// not a URL is a path relative to the front-end location.
WindowUrl read_window_url(std::string_view text);

// An absolute URL, returned in normalised form (lower-case scheme and host, "/" for an empty path
// after an authority).
Result<std::string> parse_url(std::string_view text);

// A semantic version: MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build.metadata".
Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

// Records read by a table of keys, as the window settings are: each key lists its accepted names
// (its own first, then other spellings such as "min-width") and fills its field from the value.
namespace record {

template <class R>
using Reader = std::function<Result<void>(R&, const nlohmann::json&)>;

template <class R>
struct Key {
    std::vector<std::string_view> names;
    Reader<R> read;
};

template <class R, class T, class F>
Reader<R> set(T R::*field, F read) {
    return [field, read](R& r, const nlohmann::json& v) -> Result<void> {
        auto value = read(v);
        if (!value) return std::unexpected(value.error());
        r.*field = std::move(*value);
        return {};
    };
}

// Null leaves an optional field absent.
template <class R, class T, class F>
Reader<R> set_optional(std::optional<T> R::*field, F read) {
    return [field, read](R& r, const nlohmann::json& v) -> Result<void> {
        if (v.is_null()) {
            r.*field = std::nullopt;
            return {};
        }
        auto value = read(v);
        if (!value) return std::unexpected(value.error());
        r.*field = T(std::move(*value));
        return {};
    };
}

// The key that takes the name, or null.
template <class R>
const Key<R>* find(const std::vector<Key<R>>& table, std::string_view name) {
    auto it = std::ranges::find_if(
        table, [&](const Key<R>& k) { return std::ranges::find(k.names, name) != k.names.end(); });
    return it == table.end() ? nullptr : &*it;
}

// Fills `into` from the members of the object that the table knows, as plug-in settings are read:
// other members are skipped, a null leaves its field as it is, a key given under two of its names
// is refused, and an error names the member.
template <class R>
Result<void> read_known(const nlohmann::json& object, const std::vector<Key<R>>& table, R& into) {
    std::vector<std::string> given(table.size());
    for (const auto& [name, value] : object.items()) {
        const Key<R>* key = find(table, name);
        if (!key) continue;
        auto& first = given[static_cast<std::size_t>(key - table.data())];
        if (!first.empty()) {
            const std::string& other = first == key->names.front() ? name : first;
            return fail("duplicate field \"" + std::string(key->names.front()) +
                        "\" (also given as \"" + other + "\")");
        }
        first = name;
        if (value.is_null()) continue;
        if (auto r = key->read(into, value); !r)
            return fail("\"" + name + "\": " + r.error().text());
    }
    return {};
}

}  // namespace record

}  // namespace fw
