#pragma once
// One descriptor the process holds back for the moment it has no other. When accept() fails for want
// of descriptors the connection stays queued and poll() reports the listening socket ready at once,
// again and again; closing the reserve lets one such connection be accepted and closed instead.

namespace fieldsim {

// Opens the reserve if the process has none yet; a server calls it when it starts.
void KeepReserveDescriptor();

// With the reserve released: accepts one queued connection of listenFd and closes it, then takes the
// reserve again. Returns whether a connection was dropped.
bool AcceptAndDrop(int listenFd);

}  // namespace fieldsim
