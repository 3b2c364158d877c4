// How one stage of the pipeline ended: done, failed (with its reason) or skipped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv {

enum class StageState { Done, Failed, Skipped };

struct Outcome {
    StageState state = StageState::Done;
    std::string reason;  // why it failed, or why it was skipped
    std::vector<std::string> made;  // the files it wrote

    static Outcome done(std::vector<std::string> made = {}) { return {StageState::Done, {}, std::move(made)}; }
    static Outcome failed(std::string why) { return {StageState::Failed, std::move(why), {}}; }
    static Outcome skipped(std::string why = {}) { return {StageState::Skipped, std::move(why), {}}; }

    bool is_done() const { return state == StageState::Done; }
    bool is_failed() const { return state == StageState::Failed; }
    bool is_skipped() const { return state == StageState::Skipped; }
};

// "done", "failed" or "skipped".
inline const char* state_name(StageState s) {
    switch (s) {
        case StageState::Done: return "done";
        case StageState::Failed: return "failed";
        case StageState::Skipped: return "skipped";
    }
    return "done";
}

}  // namespace qv
