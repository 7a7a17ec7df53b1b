#!/usr/bin/python3
"""Independent Modbus RTU slave (pymodbus 3.0) for the serial client tests.

Usage: pymodbus_rtu_slave.py PORT UNIT

Serves unit UNIT on the serial port PORT (a pseudo-terminal: no parity).
Holding register n holds 1000 + n and input register n holds 2000 + n, for
n from 0 to 199; writes change the holding registers. Requests to other
units get no answer. Prints READY once the port is open.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer


async def main():
    port, unit = sys.argv[1], int(sys.argv[2])
    slave = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, [1000 + n for n in range(200)]),
        ir=ModbusSequentialDataBlock(0, [2000 + n for n in range(200)]),
        zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    server = ModbusSerialServer(context, ModbusRtuFramer, port=port, baudrate=9600,
                                parity="N", ignore_missing_slaves=True)
    await server.start()
    if server.transport is None:
        print("FAILED to open", port, flush=True)
        return 2
    print("READY", flush=True)
    await server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
