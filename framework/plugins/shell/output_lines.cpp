/*
 * Splits output that arrives in chunks into lines, keeping the unfinished tail in partial_ between
 * feed calls; finish hands over that tail once the stream ends.
 */
#include "output_lines.h"

#include <utility>

namespace fw::plugins::shell {

namespace {

std::string without_cr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

void OutputLines::feed(std::string_view chunk, const std::function<void(std::string)>& emit) {
    while (!chunk.empty()) {
        auto end = chunk.find('\n');
        auto piece = chunk.substr(0, end);
        // Fill up to the limit, so a flood without line ends cannot grow the buffer unbounded.
        auto room = kMaxLine - partial_.size();
        // With partial_ at kMaxLine-2 bytes and a 5-byte piece, 2 bytes fill the line, which is
        // emitted without removing a "\r", and the other 3 bytes start the next line.
        if (piece.size() > room) {
            partial_.append(piece.substr(0, room));
            emit(std::exchange(partial_, {}));
            chunk.remove_prefix(room);
            continue;
        }
        partial_.append(piece);
        if (end == std::string_view::npos) return;
        // The "\r" is removed only at the line end, so a "\r\n" split across two chunks still
        // loses it.
        emit(without_cr(std::exchange(partial_, {})));
        chunk.remove_prefix(end + 1);
    }
}

void OutputLines::finish(const std::function<void(std::string)>& emit) {
    if (!partial_.empty()) emit(without_cr(std::exchange(partial_, {})));
}

}  // namespace fw::plugins::shell
