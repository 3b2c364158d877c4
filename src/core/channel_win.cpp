/*
 * Builds the channel from two anonymous pipes, one for each direction, so reading and writing use
 * separate handles. The child finds its two ends as its standard input and output and keeps them
 * while later users of standard output get standard error.
 */
#include <windows.h>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"

namespace qv {

namespace {

// Handles travel as integers in ChannelEnds, where the default -1 equals INVALID_HANDLE_VALUE.
NativeHandle as_native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }
HANDLE as_handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Channel make_channel() {
    // Two one-way pipes; the spawn makes the child's ends inheritable for the child only.
    HANDLE to_child_read = nullptr, to_child_write = nullptr, from_child_read = nullptr, from_child_write = nullptr;
    if (!CreatePipe(&to_child_read, &to_child_write, nullptr, 0))
        throw Error("Cannot create a channel to a worker: " + platform::error_text(int(GetLastError())));
    if (!CreatePipe(&from_child_read, &from_child_write, nullptr, 0)) {
        // Fetched before the CloseHandle calls, which may change the last error.
        const DWORD err = GetLastError();
        CloseHandle(to_child_read);
        CloseHandle(to_child_write);
        throw Error("Cannot create a channel to a worker: " + platform::error_text(int(err)));
    }
    Channel c;
    // The pipes cross over: the parent reads what the child writes, and the other way round.
    c.parent = {as_native(from_child_read), as_native(to_child_write)};
    c.child = {as_native(to_child_read), as_native(from_child_write)};
    return c;
}

long read_some(NativeHandle h, char* buffer, size_t size) {
    DWORD n = 0;
    // A closed write end makes ReadFile fail with ERROR_BROKEN_PIPE, which counts here as the end
    // of the stream.
    if (!ReadFile(as_handle(h), buffer, DWORD(size), &n, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return long(n);
}

bool write_all(NativeHandle h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!WriteFile(as_handle(h), bytes.data(), DWORD(bytes.size()), &n, nullptr)) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

ChannelEnds take_standard_streams_as_channel() {
    ChannelEnds ends;
    ends.read = as_native(GetStdHandle(STD_INPUT_HANDLE));
    ends.write = as_native(GetStdHandle(STD_OUTPUT_HANDLE));
    // Must follow the line above, since GetStdHandle gives the standard error handle from here on.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return ends;
}

void close_ends(ChannelEnds& ends) {
    if (ends.read != -1) CloseHandle(as_handle(ends.read));
    if (ends.write != -1 && ends.write != ends.read) CloseHandle(as_handle(ends.write));
    ends = {};
}

}  // namespace qv
