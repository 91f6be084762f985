"""An independent Modbus TCP field device: pymodbus serving holding registers 50..75.

Usage: pymodbus_server.py V50,V51,...,V75
Listens on 127.0.0.1 on a port the OS chooses and prints "listening PORT" once it accepts
connections; serves until it is terminated.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


async def serve(values):
    # zero_mode: request address 50 reads the block's address 50, with no +1 offset.
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(50, values), zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves=slave, single=True), address=("127.0.0.1", 0))
    task = asyncio.create_task(server.serve_forever())
    for _ in range(500):
        if server.server is not None:
            break
        await asyncio.sleep(0.01)
    else:
        raise SystemExit("pymodbus server did not start")
    print("listening", server.server.sockets[0].getsockname()[1], flush=True)
    await task


if __name__ == "__main__":
    words = [int(v) for v in sys.argv[1].split(",")]
    if len(words) != 26:
        raise SystemExit("26 register values expected")
    asyncio.run(serve(words))
