/*
 * Sends status lines to a sink or, flushed one by one, to standard output.
 */
#include "core/status.hpp"

#include <cstdio>

namespace qv {

void run_msg(StatusSink* gui, const std::string& line) {
    if (gui) {
        gui->gui_text(line);
        return;
    }
    std::fputs("Run msg: ", stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace qv
