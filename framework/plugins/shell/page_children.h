#pragma once

// The programs that pages started through this plug-in. Only these may be killed from a page, and
// all of them end when the application exits.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "framework/error.h"
#include "framework/plugins/shell.h"

namespace fw::plugins::shell {

// Receives everything a child writes and then its end, on a thread of the child's own.
using ChildEvents = std::function<void(CommandEvent)>;

class PageChildren : public std::enable_shared_from_this<PageChildren> {
  public:
    // Starts the command for the page. Call it on the main thread: the child dies with the
    // thread that started it.
    Result<pid_t> start(Command command, ChildEvents events);
    // Kills a child that is still running; any other pid, one beyond the range of pids among
    // them, is refused with the number as given.
    Result<void> kill(std::uint32_t pid);
    // Kills every child and refuses further starts.
    void end_all();

  private:
    void forget(const Child& child);

    std::mutex m_;
    std::map<pid_t, Child> children_;
    bool ended_ = false;
};

// Gives the application its table, once, when the plug-in is set up.
void manage_page_children(const AppHandle& app);
// The application's table; a fatal stop when the plug-in is not registered.
const std::shared_ptr<PageChildren>& page_children(const AppHandle& app);

}  // namespace fw::plugins::shell
