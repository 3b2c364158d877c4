// Messages between the pool's controller and its workers: one line each, a kind
// then fields, separated by tabs; backslash, tab, line feed and carriage return
// inside a field are escaped, so any text travels unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace qv {

struct PoolMessage {
    std::string kind;
    std::vector<std::string> fields;

    // The field at `i`, or empty.
    const std::string& field(size_t i) const;
};

// Message kinds, worker to controller.
namespace to_controller {
inline constexpr char READY[] = "ready";          // waiting for a file
inline constexpr char DEQUEUE[] = "dequeue";      // stem: remove it from the queue
inline constexpr char ROW[] = "row";              // the worker's whole status row
inline constexpr char DONE[] = "done";            // stem: it went through its stages
inline constexpr char ERROR_LINE[] = "error";     // one error line
inline constexpr char STORE[] = "store";          // a result store path
inline constexpr char STATUS[] = "status";        // a writer's status line
inline constexpr char ASK_PAUSE[] = "pause?";     // asks for the pause flag
inline constexpr char GROUP[] = "group";          // id, "1"/"0": a child group started/ended
inline constexpr char FINISHED[] = "finished";    // "ok"/"failed": the file's task ended
}  // namespace to_controller

// Message kinds, controller to worker.
namespace to_worker {
inline constexpr char SETTINGS[] = "settings";  // the run and stage records, as literal maps
inline constexpr char TASK[] = "task";          // a file path to process
inline constexpr char PAUSE[] = "pause";        // "0"/"1"
inline constexpr char QUIT[] = "quit";          // no more files
}  // namespace to_worker

// One message as a line, ending in a line feed.
std::string encode_message(const PoolMessage& message);
// A line (without its line feed) back into a message.
PoolMessage decode_message(std::string_view line);

// Sends one message in one piece; false when the other side is gone.
bool send_message(NativeHandle h, const PoolMessage& message);

// Reads messages from one end of a channel.
class MessageReader {
public:
    explicit MessageReader(NativeHandle h) : handle_(h) {}
    // Waits for the next whole message; nothing at the end of the stream.
    std::optional<PoolMessage> next();

private:
    NativeHandle handle_;
    std::string buffer_;
    size_t start_ = 0;
};

}  // namespace qv
