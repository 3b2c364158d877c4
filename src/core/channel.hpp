// A two-way byte channel between this process and a child: one pair of ends
// stays here, the other becomes the child's standard input and output. One
// implementation per platform (channel_posix.cpp, channel_win.cpp).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/process.hpp"

namespace qv {

struct ChannelEnds {
    NativeHandle read = -1;   // bytes from the other side
    NativeHandle write = -1;  // bytes to the other side (may be the same handle as `read`)
};

struct Channel {
    ChannelEnds parent;  // kept by the caller
    ChannelEnds child;   // handed to the child as its standard input and output
};

// A new channel whose ends are not inherited by children except where passed as
// standard streams; throws Error when the system refuses.
Channel make_channel();

// Reads what is available, waiting for at least one byte: the number of bytes
// read, 0 at the end of the stream (the other side closed or died), -1 on failure.
long read_some(NativeHandle h, char* buffer, size_t size);

// Writes every byte; false when the other side is gone. Never raises a signal.
bool write_all(NativeHandle h, std::string_view bytes);

// In a child: takes over standard input and output as the channel to the
// parent, and points standard output at standard error, so that a stray print
// cannot break the channel.
ChannelEnds take_standard_streams_as_channel();

// Closes both ends (once when they are one handle).
void close_ends(ChannelEnds& ends);

}  // namespace qv
