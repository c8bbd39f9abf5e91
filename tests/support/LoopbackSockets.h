// The sockets of the loopback servers, the same calls on every platform (LoopbackSockets_posix.cpp,
// LoopbackSockets_win32.cpp). A socket is an int, -1 when there is none; every call takes -1 calmly.
#pragma once
#include <cstddef>

// A TCP socket bound to 127.0.0.1 on a port of the system's choice (put in Port), listening unless Listen is
// false (then only bound: the port is taken until the socket is closed).
int LoopbackListen(int& Port, bool Listen = true);
// The next connection to a listening socket, with TCP_NODELAY (the head and the body of a reply go out in
// separate writes); -1 when accepting fails.
int LoopbackAccept(int Listener);
// A connection to 127.0.0.1:Port; -1 when nothing accepts there.
int LoopbackConnect(int Port);
// send and recv: bytes moved, 0 or less at the end or on failure. Sending to a closed peer does not raise a
// signal.
long LoopbackSend(int Socket, const char* Data, std::size_t Size);
long LoopbackReceive(int Socket, char* Data, std::size_t Size);
// A small send buffer, so that a peer that stops reading blocks the sender soon.
void LoopbackLimitSend(int Socket);
// Sends what fits of Data, waiting at most Milliseconds for room: the bytes moved, 0 when no room came in
// that time, -1 on failure. The wait is our own rather than the socket's send time-out: Wine lets a blocking
// send that has moved part of its data wait for ever, past that time-out.
long LoopbackSendWithin(int Socket, const char* Data, std::size_t Size, int Milliseconds);
// Ends both directions, which wakes a thread blocked on the socket.
void LoopbackShutdown(int Socket);
void LoopbackClose(int Socket);
