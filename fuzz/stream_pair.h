// Both ends of a local stream socket, for the targets whose reader takes a
// socket: in[0] is read, in[1] written; its buffer holds any input whole.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace fuzz {

struct StreamPair {
    StreamPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
        int size = 1 << 20;
        setsockopt(fd[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~StreamPair() {
        close(fd[0]);
        close(fd[1]);
    }
    StreamPair(const StreamPair &) = delete;
    StreamPair &operator=(const StreamPair &) = delete;
    // The writer is done: the reader sees the end.
    void EndWriting() { shutdown(fd[1], SHUT_WR); }

    int fd[2];
};

}  // namespace fuzz
