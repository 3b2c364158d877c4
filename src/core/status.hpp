// Status sink: where stages report their one-line status texts.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct StatusSink {
    virtual ~StatusSink() = default;
    virtual void gui_text(const std::string& line) = 0;
};

// Sends a status line to the sink, or prints "Run msg: " + line when there is none.
void run_msg(StatusSink* gui, const std::string& line);

// A sink that collects lines, for tests and for the worker processes.
struct CollectingSink : StatusSink {
    std::vector<std::string> lines;
    void gui_text(const std::string& line) override { lines.push_back(line); }
};

}  // namespace qv
