// The connection table: outbound connect and login, close, address texts.
#pragma once

#include <cstdint>
#include <mutex>

#include "transport/sock_info.h"

namespace yr {

extern std::atomic<uint8_t> gucModeSet;
extern std::atomic<uint8_t> gucListenMode;
extern std::atomic<uint8_t> gucAcceptOn;

// Address text "a.b.c.d[:port]": cut to 35 characters in place; the address
// in network order (all ones when invalid) and the port (gusDefPort without one).
uint32_t ParseIpPort(char *text, uint16_t *port);

void InitSockInfo(ClientSockInfo *slot);
// Closes the connection's sockets and files and posts YR_SOCKET_DIS_CONNECT
// (once: a connection already closed posts nothing).
void CloseSockInfo(uint32_t index);
void YR_CloseSocket1(ClientSockInfo *slot);

// TCP connect with time-out and login: 1, or the negative step that failed.
int32_t SockConnect(ClientSockInfo *slot, const char *user, const char *password,
                    const char *address, uint16_t port);

// Shut-down: close every socket and the listening sockets, release records.
void ReleaseConnections();

// Connected slots: heads of the lists the transport threads walk.
int ConnectedCount();

// Listen mode: the listening sockets (control on P, file transfer on P + 2)
// and the login the terminals must give.
net::Socket ListenCtrlSocket();
net::Socket ListenFtpSocket();
void ListenLogin(char user[33], char password[33]);

// Held while a record of the table is taken, filled or given back.
std::mutex &ConnectionTableLock();

// Tests only, with the library closed: the mode may be chosen again.
void ResetModeForTesting();

// Closes a socket field, if it holds one.
void CloseSocketField(std::atomic<net::Socket> &field);

}  // namespace yr
