#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/error.h"

namespace fw {

// The permission catalogue: what each command group offers, before any grant.

enum class Platform : std::uint8_t { Linux, MacOs, Windows, Android, Ios };

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<Platform>> platforms;
    // Never 0 when present.
    std::optional<std::uint64_t> version;
    bool operator==(const Permission&) const = default;
};

// A named list of permission references, in the order they were written.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
    bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
    std::optional<nlohmann::json> scope_schema;
    bool operator==(const PermissionManifest&) const = default;
};

// Catalogue name ("core:window", "shell") → its manifest.
using PermissionCatalog = std::map<std::string, PermissionManifest, std::less<>>;

// A compiled glob that must match the whole text, case-sensitively. "*" matches any run of
// characters, "?" one character, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a
// class, and "\" makes the next character literal. Characters are UTF-8 sequences; a byte that
// starts no valid sequence counts as one character.
class GlobPattern {
  public:
    // Compiles `text`; throws std::invalid_argument when it does not compile, so that generated
    // tables can be written as literals and a bad one stops the context builder.
    explicit GlobPattern(std::string_view text);
    static Result<GlobPattern> compile(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }
    bool operator==(const GlobPattern& o) const { return text_ == o.text_; }

  private:
    // One character's worth of pattern, or a run.
    struct Unit {
        enum class Kind : std::uint8_t { Char, AnyOne, AnyRun, Class };
        Kind kind = Kind::Char;
        bool negated = false;
        char32_t code = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
    };
    static bool unit_matches(const Unit& unit, char32_t code);

    GlobPattern() = default;
    std::string text_;
    std::vector<Unit> units_;
    bool literal_ = true;  // no wildcard: matching is a byte comparison with `literal_text_`
    std::string literal_text_;
};

struct LocalOrigin {
    bool operator==(const LocalOrigin&) const = default;
};
// A remote page whose normalised address matches the pattern.
struct RemoteOrigin {
    GlobPattern url;
    bool operator==(const RemoteOrigin&) const = default;
};
using CommandOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    std::optional<std::uint64_t> scope_id;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    CommandOrigin origin = LocalOrigin{};
    bool operator==(const CommandGrant&) const = default;
};

// Command key ("plugin:window|close") → its grants, in ascending byte order of the keys.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeEntry {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const ScopeEntry&) const = default;
};

// Scope id → the scope values that a grant with that id hands to its command.
using CommandScope = std::map<std::uint64_t, ScopeEntry>;
// Plug-in name → scope values for every command of that plug-in.
using GlobalScopes = std::map<std::string, ScopeEntry, std::less<>>;

// Where the calling page lives: the application's own (local) page, or a remote one with its
// normalised address.
struct PageOrigin {
    bool local = false;
    std::string address;
    bool operator==(const PageOrigin&) const = default;
};

// Local when the page agrees with the front-end location in scheme, host and port (both
// normalised, default ports filled in), or lies on the framework's own application protocol.
// Without a front-end location URL, the application protocol address stands in for it.
PageOrigin classify_page(std::string_view page_url,
                         const std::optional<std::string>& frontend_location);

// The same, for a document whose origin the web engine reports as well ("null" when opaque): a
// document whose origin is opaque, or is not its address's, counts as remote whatever its address.
PageOrigin classify_document(std::string_view page_url, std::string_view engine_origin,
                             const std::optional<std::string>& frontend_location);

// Whether the page's address agrees with the front-end location in scheme, host and port; false
// when the front-end location is no URL.
bool of_frontend_location(std::string_view page_url,
                          const std::optional<std::string>& frontend_location);

struct CommandCall {
    std::string_view key;  // as the page sent it
    std::string_view window_label;
    std::string_view webview_label;
    PageOrigin page;
    // Whether the application registered a command of this name; none when empty.
    std::function<bool(std::string_view)> has_app_command;
};

// Scope values in the form the command reads them.
struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const ScopeValues&) const = default;
};

// A call that may run: the grants that applied (they live as long as the authority) and the
// scope values they hand over.
struct CommandPermit {
    std::vector<const CommandGrant*> grants;
    ScopeValues command_scope;  // entries named by the kept grants' scope ids
    ScopeValues global_scope;   // the plug-in's global entry
    // False for application commands that went to the application's handler unchecked.
    bool checked = true;
};

// The framework's internal command that hands channel data to the page; it is never refused
// for want of a grant.
inline constexpr std::string_view kChannelDataCommand = "plugin:__channel|fetch";

// Why a call may not run: no such command, or no grant lets this page call it.
enum class RefusalKind : std::uint8_t { NotFound, NotAllowed };

// A refused call: its kind, and the text the page's call fails with.
struct Refusal : Error {
    RefusalKind kind = RefusalKind::NotAllowed;

    Refusal(RefusalKind k, std::string text) : Error(std::move(text)), kind(k) {}
};

using CheckResult = std::expected<CommandPermit, Refusal>;

// Decides which commands a page may call. It never changes after it is built, so checks from
// any thread read it without a lock and always see the whole table.
class AccessAuthority {
  public:
    // Grants nothing.
    AccessAuthority() = default;

    const PermissionCatalog& catalogue() const { return catalogue_; }
    const CommandGrantTable& granted_commands() const { return granted_; }
    const CommandGrantTable& refused_commands() const { return refused_; }
    const CommandScope& command_scopes() const { return command_scopes_; }
    const GlobalScopes& global_scopes() const { return global_scopes_; }
    bool check_app_commands() const { return check_app_commands_; }

    // The permit for one call, or why it is refused.
    CheckResult check(const CommandCall& call) const;

  private:
    friend Result<AccessAuthority> build_access_authority(PermissionCatalog, CommandGrantTable,
                                                          CommandGrantTable, CommandScope,
                                                          GlobalScopes, bool);
    PermissionCatalog catalogue_;
    CommandGrantTable granted_;
    CommandGrantTable refused_;
    CommandScope command_scopes_;
    GlobalScopes global_scopes_;
    bool check_app_commands_ = false;
};

// Fails when a grant names a scope id that `command_scopes` lacks.
Result<AccessAuthority> build_access_authority(PermissionCatalog catalogue,
                                               CommandGrantTable granted_commands,
                                               CommandGrantTable refused_commands,
                                               CommandScope command_scopes,
                                               GlobalScopes global_scopes, bool check_app_commands);

}  // namespace fw
