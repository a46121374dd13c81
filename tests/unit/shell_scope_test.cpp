// What the process-launching plug-in admits from its scope values and from a page's environment
// variables, and how it cuts a child's output into lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/child_env.h"
#include "shell/output_lines.h"
#include "shell/scope.h"

namespace shell = fw::plugins::shell;
using nlohmann::json;

namespace {

// A sidecar entry for one program with any arguments allowed; several cases and the global-scope
// test reuse it.
const json kSidecar = {{"name", "binaries/bun-server"}, {"sidecar", true}, {"args", true}};

// One admission case: the command's allow and deny values, the request's program name, sidecar
// flag and arguments, and the exact expected error text.
struct AdmitCase {
    const char* what;
    std::vector<json> allow;
    std::vector<json> deny;
    std::string name;
    bool sidecar;
    std::vector<std::string> args;
    std::string error;  // "" when admitted
};

TEST(ShellScope, AdmitsOnlyWhatAnEntryNames) {
    // Prefix shared by every refusal of the default program name; each case appends its reason.
    const std::string not_admitted = "program \"binaries/bun-server\" is not admitted: ";
    // An entry whose first argument must be the literal "status" and whose second must match the
    // regex as a whole.
    const json fixed = {{"name", "git"}, {"args", {"status", {{"validator", "--[a-z]+"}}}}};
    // Names compare exactly, so a path with "..", a different case or a trailing space matches no
    // entry. Malformed values admit nothing, and the error names the bad field of the entry that
    // carried the name. When two entries share a name, one that fits is enough.
    const AdmitCase cases[] = {
        {"the build's entry", {kSidecar}, {}, "binaries/bun-server", true, {"--port", "1"}, ""},
        {"no scope values",
         {},
         {},
         "binaries/bun-server",
         true,
         {},
         not_admitted + "this command's grants carry no scope"},
        {"another name",
         {kSidecar},
         {},
         "binaries/other",
         true,
         {},
         "program \"binaries/other\" is not admitted: no scope entry has that name"},
        {"a path with ..",
         {kSidecar},
         {},
         "binaries/../binaries/bun-server",
         true,
         {},
         "program \"binaries/../binaries/bun-server\" is not admitted: no scope entry has that "
         "name"},
        {"case differs",
         {kSidecar},
         {},
         "Binaries/bun-server",
         true,
         {},
         "program \"Binaries/bun-server\" is not admitted: no scope entry has that name"},
        {"trailing space",
         {kSidecar},
         {},
         "binaries/bun-server ",
         true,
         {},
         "program \"binaries/bun-server \" is not admitted: no scope entry has that name"},
        {"sidecar flag differs",
         {kSidecar},
         {},
         "binaries/bun-server",
         false,
         {},
         not_admitted + "the request's sidecar flag (false) differs from its scope entry's (true)"},
        {"denied",
         {kSidecar},
         {{{"name", "binaries/bun-server"}}},
         "binaries/bun-server",
         true,
         {},
         not_admitted + "the scope denies it"},
        {"args false",
         {{{"name", "binaries/bun-server"}, {"sidecar", true}, {"args", false}}},
         {},
         "binaries/bun-server",
         true,
         {"-v"},
         not_admitted + "arguments not admitted: its scope entry admits no arguments"},
        {"args absent, none given",
         {{{"name", "binaries/bun-server"}, {"sidecar", true}}},
         {},
         "binaries/bun-server",
         true,
         {},
         ""},
        {"fixed and validated args", {fixed}, {}, "git", false, {"status", "--short"}, ""},
        {"a fixed arg differs",
         {fixed},
         {},
         "git",
         false,
         {"push", "--short"},
         "program \"git\" is not admitted: arguments not admitted: argument 1 \"push\" is not "
         "\"status\""},
        {"a validator matches only in part",
         {fixed},
         {},
         "git",
         false,
         {"status", "--short x"},
         "program \"git\" is not admitted: arguments not admitted: argument 2 \"--short x\" does "
         "not match \"--[a-z]+\""},
        {"too many args",
         {fixed},
         {},
         "git",
         false,
         {"status", "--short", "x"},
         "program \"git\" is not admitted: arguments not admitted: 3 arguments given, its scope "
         "entry admits 2"},
        {"a sidecar entry that leads out of the folder",
         {{{"name", "../bin/sh"}, {"sidecar", true}, {"args", true}}},
         {},
         "../bin/sh",
         true,
         {},
         "program \"../bin/sh\" is not admitted: a sidecar's name must be a path inside the "
         "application's folder"},
        {"malformed values admit nothing",
         {json("binaries/bun-server"),
          {{"name", 7}},
          {{"name", "binaries/bun-server"}, {"sidecar", "yes"}}},
         {},
         "binaries/bun-server",
         true,
         {},
         not_admitted + "its scope entry's \"sidecar\" is malformed"},
        {"a second entry of the name fits",
         {{{"name", "binaries/bun-server"}}, kSidecar},
         {},
         "binaries/bun-server",
         true,
         {"x"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first scope pair holds the command's own values; the second holds the global ones,
        // empty here.
        auto r = shell::admit_program({c.allow, c.deny}, {},
                                      {.name = c.name, .sidecar = c.sidecar, .args = c.args});
        if (c.error.empty()) {
            // The error text is streamed only when the expectation fails, so it is never read from
            // an admitted result.
            EXPECT_TRUE(r.has_value()) << r.error().text();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

// Global values admit by themselves, and a global deny outweighs a command-level allow.
TEST(ShellScope, GlobalValuesCountToo) {
    std::vector<std::string> none;
    shell::ProgramRequest request{.name = "binaries/bun-server", .sidecar = true, .args = none};
    EXPECT_TRUE(shell::admit_program({}, {{kSidecar}, {}}, request).has_value());
    EXPECT_FALSE(
        shell::admit_program({{kSidecar}, {}}, {{}, {{{"name", "binaries/bun-server"}}}}, request)
            .has_value());
}

// Feeds every chunk through one OutputLines and collects the emitted lines, then calls finish so
// that a last line without a newline is flushed.
std::vector<std::string> cut(const std::vector<std::string>& chunks) {
    shell::OutputLines lines;
    std::vector<std::string> out;
    auto emit = [&](std::string line) { out.push_back(std::move(line)); };
    for (const auto& c : chunks) lines.feed(c, emit);
    lines.finish(emit);
    return out;
}

TEST(OutputLines, CutsChunksIntoLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(cut({"a\nb\n"}), (V{"a", "b"}));
    EXPECT_EQ(cut({"ab", "c\nd", "e\n"}), (V{"abc", "de"}));
    // The CRLF ending is cut as a single line end, the lone LF after it yields an empty line, and
    // the unterminated "tail" comes out only through finish.
    EXPECT_EQ(cut({"crlf\r\n", "\n", "tail"}), (V{"crlf", "", "tail"}));
    // A CR and an LF split across chunks still count as one line end, giving one empty line.
    EXPECT_EQ(cut({"\r", "\n"}), (V{""}));

    const auto max = shell::OutputLines::kMaxLine;
    // A line of exactly the limit stays one line, also when its end comes in the next chunk.
    auto full = cut({std::string(max, 'x'), "\nnext\n"});
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].size(), max);
    // A longer one comes in pieces of the limit.
    std::string flood_chunk(max + 10, 'y');
    flood_chunk += '\n';
    // kMaxLine+10 characters and a newline: the first kMaxLine come out as one line and the
    // remaining 10 as the next.
    auto flood = cut({flood_chunk});
    ASSERT_EQ(flood.size(), 2u);
    EXPECT_EQ(flood[0].size(), max);
    EXPECT_EQ(flood[1], std::string(10, 'y'));
}

TEST(PageVariables, RefusesWhatMakesTheProgramRunOtherCodeByExactName) {
    // Refused names include loader, locale and shell start-up hooks, interpreter option variables,
    // PATH, a name containing '=' and the empty name.
    const char* refused[] = {
        "LD_PRELOAD",        "LD_AUDIT",      "GCONV_PATH", "GLIBC_TUNABLES",
        "NLSPATH",           "LOCPATH",       "BASH_ENV",   "ENV",
        "BASH_FUNC_f%%",     "SHELLOPTS",     "PATH",       "PYTHONPATH",
        "PYTHONWARNINGS",    "PERL5OPT",      "RUBYOPT",    "NODE_OPTIONS",
        "BUN_BE_BUN",        "BUN_OPTIONS",   "BROWSER",    "API_KEY",
        "ORVANTINE_API_KEY", "ORVANTINE_LOG", "A=B",        "",
    };
    for (const char* name : refused) EXPECT_TRUE(shell::refused_page_variable(name)) << name;
    // A name with an embedded NUL is refused even though its part before the NUL, PORT, is
    // admitted; the length 15 keeps the NUL and what follows.
    EXPECT_TRUE(shell::refused_page_variable(std::string("PORT\0LD_PRELOAD", 15)));
    // Names compare as the programs reading them do: case and every character count.
    const char* admitted[] = {
        "PORT",  "DB_PATH",     "STANDIN_REPORT", "path",   "ld_preload",       "Bun_Options",
        "XPATH", "ENVIRONMENT", "MY_API_KEY",     "TMPDIR", "MALLOC_ARENA_MAX", "HOME",
        "LANG"};
    // Lower- or mixed-case forms, and names that merely contain a refused name, are admitted.
    for (const char* name : admitted) EXPECT_FALSE(shell::refused_page_variable(name)) << name;
}

}  // namespace
