#pragma once

// libmodbus waits on a connection's socket with select(), and its fortified build aborts the whole
// process when that descriptor is FD_SETSIZE or more. A claim, held from before modbus_connect()
// until it returns, keeps a free descriptor below FD_SETSIZE for the socket the library makes there,
// whatever the polls of other devices on other threads connect meanwhile.
class SelectSlotClaim {
public:
    SelectSlotClaim();
    ~SelectSlotClaim();
    SelectSlotClaim(const SelectSlotClaim&) = delete;
    SelectSlotClaim& operator=(const SelectSlotClaim&) = delete;

    // False when no descriptor below FD_SETSIZE is left for this connect: the poll must not connect.
    bool granted() const { return granted_; }

private:
    bool counted_ = false;
    bool granted_ = false;
};
