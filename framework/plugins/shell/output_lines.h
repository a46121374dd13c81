#pragma once

// Cuts a child's output, which arrives in chunks of any size, into lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fw::plugins::shell {

class OutputLines {
  public:
    // A line longer than this is handed over in pieces of this size.
    static constexpr std::size_t kMaxLine = 1u << 20;

    // Hands every complete line to `emit`, without its "\n" or "\r\n".
    void feed(std::string_view chunk, const std::function<void(std::string)>& emit);
    // Hands over what is left after the last line end, if anything.
    void finish(const std::function<void(std::string)>& emit);

  private:
    std::string partial_;
};

}  // namespace fw::plugins::shell
