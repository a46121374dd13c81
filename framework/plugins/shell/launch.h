#pragma once

// Starting a program without copying this process: the child shares our memory until its exec,
// as with vfork, so the start costs the same whatever the size of the process (a fork copies the
// page tables of the whole web engine, tens of milliseconds).

#include <sys/types.h>

#include "framework/error.h"

namespace fw::plugins::shell::detail {

struct Launch {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Runs in the child before the exec, on our memory: a function marked FW_BEFORE_EXEC that
    // calls nothing but before_exec.h (no allocation, no lock, no C library wrapper). Returns 0,
    // or the errno that ends the start.
    int (*prepare)(void* context) = nullptr;
    void* context = nullptr;
};

// The calling thread waits until the child has called exec or failed to. A failure of `prepare`
// or of the exec is reported with its errno text, and the child is reaped.
Result<pid_t> launch(const Launch& launch);

}  // namespace fw::plugins::shell::detail
