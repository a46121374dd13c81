/*
 * Decides whether a requested program may run under the command's scope and the global scope.
 * admit_program merges the allow and deny entries of both, and refuses any name that a deny entry
 * carries. It then tries each allowed entry with that name whose sidecar flag matches the request.
 * For a sidecar it checks that the name stays inside the application's folder, then checks the
 * arguments against the entry's "args" rule; the first entry whose arguments pass admits the
 * program.
 */
#include "scope.h"

#include <regex>

namespace fw::plugins::shell {

namespace {

using json = nlohmann::json;

std::string in_quotes(std::string_view text) {
    // Gives a JSON string literal with quotes and escapes; invalid UTF-8 is replaced rather than
    // making dump throw.
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Null for a value that is not an object or whose "name" is missing or not a string.
const std::string* name_of(const json& value) {
    if (!value.is_object()) return nullptr;
    auto it = value.find("name");
    return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The entry's sidecar flag; false when absent, none when it is not a boolean.
std::optional<bool> sidecar_of(const json& entry) {
    auto it = entry.find("sidecar");
    if (it == entry.end()) return false;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// "args": true admits any list; false or absent, none; an array, exactly that many arguments,
// each equal to its fixed text or matching its {"validator": pattern} as a whole.
Result<void> check_args(const json& entry, const std::vector<std::string>& args) {
    auto it = entry.find("args");
    // An absent or false rule admits only an empty argument list.
    if (it == entry.end() || (it->is_boolean() && !it->get<bool>())) {
        if (args.empty()) return {};
        return fail("its scope entry admits no arguments");
    }
    if (it->is_boolean()) return {};
    if (!it->is_array()) return fail("its scope entry's \"args\" is malformed");
    if (it->size() != args.size()) {
        return fail(std::to_string(args.size()) + " arguments given, its scope entry admits " +
                    std::to_string(it->size()));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& rule = (*it)[i];
        std::string where = "argument " + std::to_string(i + 1) + " " + in_quotes(args[i]);
        if (rule.is_string()) {
            if (rule.get<std::string>() == args[i]) continue;
            return fail(where + " is not " + in_quotes(rule.get<std::string>()));
        }
        // A rule that is not a string must be an object holding only "validator", with a string
        // value.
        auto pattern = rule.is_object() && rule.size() == 1 && rule.contains("validator") &&
                               rule["validator"].is_string()
                           ? rule["validator"].get<std::string>()
                           : std::string();
        // An empty validator pattern is treated as malformed too.
        if (pattern.empty()) return fail("its scope entry's \"args\" is malformed");
        try {
            // regex_match needs the whole argument to match, and the pattern is compiled anew for
            // each argument; an invalid pattern throws regex_error.
            if (std::regex_match(args[i], std::regex(pattern))) continue;
        } catch (const std::regex_error&) {
            return fail("its scope entry's validator " + in_quotes(pattern) + " is malformed");
        }
        return fail(where + " does not match " + in_quotes(pattern));
    }
    return {};
}

// A sidecar resolves inside the executable's folder, so its name must not lead out of it.
bool stays_inside(std::string_view name) {
    // Splits on '/' and refuses any ".." segment; "bin/../x" is refused, while "..x" and "a/"
    // pass. The loop runs while start <= size so that a final empty segment is checked as well.
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<void> admit_program(const ScopeValues& command_scope, const ScopeValues& global_scope,
                           const ProgramRequest& request) {
    std::vector<const json*> allow, deny;
    for (const auto* scope : {&command_scope, &global_scope}) {
        for (const auto& v : scope->allow) allow.push_back(&v);
        for (const auto& v : scope->deny) deny.push_back(&v);
    }
    std::string program = "program " + in_quotes(request.name) + " is not admitted: ";
    // Without any allow entry in either scope, nothing is admitted.
    if (allow.empty()) return fail(program + "this command's grants carry no scope");
    for (const auto* v : deny) {
        // A denied value refuses its name whatever else it says.
        if (const auto* name = name_of(*v); name && *name == request.name)
            return fail(program + "the scope denies it");
    }
    std::vector<const json*> named;
    for (const auto* v : allow) {
        if (const auto* name = name_of(*v); name && *name == request.name) named.push_back(v);
    }
    if (named.empty()) return fail(program + "no scope entry has that name");
    std::optional<bool> entry_flag;
    Error last_args_refusal;
    bool flag_matched = false;
    // Entries whose "sidecar" is not a boolean are skipped. entry_flag keeps the last flag that
    // differed, for the error text.
    for (const auto* entry : named) {
        auto flag = sidecar_of(*entry);
        if (!flag) continue;
        if (*flag != request.sidecar) {
            entry_flag = *flag;
            continue;
        }
        flag_matched = true;
        // The name check applies only once an entry with a matching sidecar flag is found.
        if (request.sidecar && !stays_inside(request.name)) {
            return fail(program +
                        "a sidecar's name must be a path inside the application's folder");
        }
        auto args = check_args(*entry, request.args);
        if (args) return {};
        last_args_refusal = args.error();
    }
    // With no matching flag, an empty entry_flag means that every named entry had a malformed
    // "sidecar".
    if (!flag_matched) {
        if (!entry_flag) return fail(program + "its scope entry's \"sidecar\" is malformed");
        return fail(program + "the request's sidecar flag (" +
                    (request.sidecar ? "true" : "false") + ") differs from its scope entry's (" +
                    (*entry_flag ? "true" : "false") + ")");
    }
    // Only the last entry's argument refusal is reported.
    return fail(program + "arguments not admitted: " + last_args_refusal.text());
}

}  // namespace fw::plugins::shell
