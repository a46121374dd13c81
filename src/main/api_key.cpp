/*
 * Moves the API key from the environment into a process-wide ApiKey at start-up. It keeps the
 * value only when it is valid UTF-8, otherwise it sets a flag. It then zeroes the variable's bytes
 * in place and removes the variable, so later children do not inherit it.
 */
#include <algorithm>
#include <cstdlib>

#include "framework/platform.h"
#include "main/shell.h"

namespace orvantine {

namespace {
ApiKey g_key;
}

void take_api_key_from_environment() {
    std::string name(kApiKeyVar);
    char* raw = std::getenv(name.c_str());
    if (!raw) return;
    std::string value(raw);
    // The length is taken now because value may be moved into the key below.
    std::size_t length = value.size();
    if (fw::is_valid_utf8(value)) {
        g_key.value = std::move(value);
    } else {
        // The value itself is discarded; only the flag records that the variable was set.
        g_key.invalid_utf8 = true;
    }
    // The process's first environment block stays readable (/proc/<pid>/environ) after unsetenv.
    std::fill(raw, raw + length, '\0');
    ::unsetenv(name.c_str());
}

const ApiKey& taken_api_key() { return g_key; }

}  // namespace orvantine
