#include "child_env.h"

#include <array>

namespace fw::plugins::shell {

namespace {

struct Refused {
    std::string_view name;
    bool prefix;  // every variable whose name begins with `name`
    std::string_view reason;
};

constexpr std::string_view kLoader = "it changes how the program is loaded";
constexpr std::string_view kLibc = "it makes the C library load or run other code";
constexpr std::string_view kShell = "it makes a shell run other code";
constexpr std::string_view kSearch = "it changes which programs a name finds";
constexpr std::string_view kInterpreter = "it makes an interpreter load or run other code";
constexpr std::string_view kRuntime = "it makes the server's runtime load or run other code";
constexpr std::string_view kCommand = "it names a command that programs run on their own";
constexpr std::string_view kSecret = "it belongs to the application itself";

// The one list. A page may start an admitted program with any arguments, but what it passes in
// the environment must never change which code that program, or anything it starts, runs.
constexpr std::array kRefused = {
    // The dynamic loader: preloaded and audit libraries, the library search path, and the rest of
    // its switches, read before the program runs a line of its own.
    Refused{"LD_", true, kLoader},
    // The C library: iconv loads its converter modules (shared objects) from GCONV_PATH; the
    // tunables are parsed by the loader and select which variants of the library's code run;
    // NLSPATH supplies message catalogs whose texts are used as printf formats; LOCPATH supplies
    // locale files that are mapped and trusted as they are; getconf runs programs out of
    // GETCONF_DIR. The library itself drops all of these for privileged programs.
    // Left alone: MALLOC_ (allocator tuning and checks; the checking allocator needs a preload,
    // refused above), TMPDIR, TZDIR, HOSTALIASES, RES_OPTIONS and LOCALDOMAIN (where temporary
    // files go, time zones and name lookup: data, never code).
    Refused{"GCONV_PATH", false, kLibc},
    Refused{"GLIBC_TUNABLES", false, kLibc},
    Refused{"NLSPATH", false, kLibc},
    Refused{"LOCPATH", false, kLibc},
    Refused{"GETCONF_DIR", false, kLibc},
    // Shells: the start-up files a non-interactive bash or a POSIX sh reads, functions that bash
    // imports from the environment, and options that turn on tracing, whose prompt PS4 is expanded
    // (command substitutions included) before every command.
    Refused{"BASH_ENV", false, kShell},
    Refused{"ENV", false, kShell},
    Refused{"BASH_FUNC_", true, kShell},
    Refused{"SHELLOPTS", false, kShell},
    Refused{"BASHOPTS", false, kShell},
    Refused{"PS4", false, kShell},
    // The search path decides which program every name without a folder starts, for a shell, for
    // execvp and for a runtime's own child processes.
    Refused{"PATH", false, kSearch},
    // Interpreters a program may run or be: Python (module path, start-up file, warning filters
    // that import the modules they name, the breakpoint hook), Perl (library path, switches such
    // as -M, the debugger), Ruby (switches such as -r, library and gem paths), Node (--require and
    // the other options, the module path), Java (agents), Lua (a start-up chunk, the module
    // paths), and OpenSSL's configuration, which loads engines and providers as shared objects.
    Refused{"PYTHON", true, kInterpreter},
    Refused{"PERL", true, kInterpreter},
    Refused{"RUBY", true, kInterpreter},
    Refused{"GEM_", true, kInterpreter},
    Refused{"NODE_", true, kInterpreter},
    Refused{"JAVA_TOOL_OPTIONS", false, kInterpreter},
    Refused{"_JAVA_OPTIONS", false, kInterpreter},
    Refused{"JDK_JAVA_OPTIONS", false, kInterpreter},
    Refused{"LUA_", true, kInterpreter},
    Refused{"OPENSSL_CONF", false, kInterpreter},
    Refused{"OPENSSL_ENGINES", false, kInterpreter},
    Refused{"OPENSSL_MODULES", false, kInterpreter},
    // The server's runtime: a program it compiled turns back into the whole runtime (and takes
    // -e and the like) with BUN_BE_BUN, and BUN_OPTIONS adds options such as --preload.
    Refused{"BUN_", true, kRuntime},
    // Commands that programs and libraries start by themselves: a browser (Python's webbrowser,
    // xdg-open), an editor, a pager.
    Refused{"BROWSER", false, kCommand},
    Refused{"EDITOR", false, kCommand},
    Refused{"VISUAL", false, kCommand},
    Refused{"PAGER", false, kCommand},
    // The application's own: the access key and the application's settings.
    Refused{"API_KEY", false, kSecret},
    Refused{"ORVANTINE_", true, kSecret},
};

}  // namespace

std::optional<std::string> refused_page_variable(std::string_view name) {
    // A name that holds '=' or NUL would be read as another name and value.
    if (name.empty() || name.find('=') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return "it is not a variable name";
    for (const auto& r : kRefused) {
        if (r.prefix ? name.starts_with(r.name) : name == r.name) return std::string(r.reason);
    }
    return std::nullopt;
}

}  // namespace fw::plugins::shell
