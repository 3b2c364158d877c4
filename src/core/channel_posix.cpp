/*
 * Builds the channel from one Unix socket pair, so in the parent one handle serves both reading
 * and writing. The child instead works on two copies, made from its standard input and output.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"

namespace qv {

Channel make_channel() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw Error("Cannot create a channel to a worker: " + platform::error_text(errno));
    Channel c;
    c.parent = {fds[0], fds[0]};
    c.child = {fds[1], fds[1]};
    return c;
}

long read_some(NativeHandle h, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(int(h), buffer, size);
        if (n >= 0) return long(n);
        // A signal that interrupts the wait is no failure, so the read starts again.
        if (errno != EINTR) return -1;
    }
}

bool write_all(NativeHandle h, std::string_view bytes) {
    while (!bytes.empty()) {
        // A socket takes MSG_NOSIGNAL, so a reader that died gives EPIPE instead of ending us.
        ssize_t n = ::send(int(h), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // send works on sockets only; a pipe or file gets write instead.
        if (n < 0 && errno == ENOTSOCK) n = ::write(int(h), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

ChannelEnds take_standard_streams_as_channel() {
    ChannelEnds ends;
    // Both copies must exist before the dup2 calls below, which replace descriptors 0 and 1.
    // Asking for 3 or above keeps them clear of the standard streams.
    ends.read = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ends.write = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    return ends;
}

void close_ends(ChannelEnds& ends) {
    if (ends.read >= 0) ::close(int(ends.read));
    if (ends.write >= 0 && ends.write != ends.read) ::close(int(ends.write));
    // Back to -1, so a second call closes nothing.
    ends = {};
}

}  // namespace qv
