#!/usr/bin/python3
"""Independent Modbus RTU master (pymodbus 3.0) for the simulated Torvan.

Usage: pymodbus_sim_master.py PORT OP...

Each OP is one request, run in order:
  h:ADDR:REG:COUNT   read holding registers (function 03)
  i:ADDR:REG:COUNT   read input registers (function 04)
  w:ADDR:REG:VALUE   write single register (function 06)
  f:ADDR:REG         read two holding registers as an IEEE single, high word first
  g:ADDR:REG         the same from input registers
Register numbers are protocol (zero-based) addresses. The line runs without
parity: the kernel refuses parity on a pseudo-terminal.

Prints one JSON list with one result per OP: {"registers": [...]},
{"float": x}, {"written": [reg, value]}, {"exception": code} or
{"error": text} when no valid reply arrived.
"""
import json
import struct
import sys

from pymodbus.client import ModbusSerialClient


def run(client, op):
    kind, *fields = op.split(":")
    numbers = [int(f) for f in fields]
    if kind == "h":
        reply = client.read_holding_registers(numbers[1], numbers[2], slave=numbers[0])
    elif kind == "i":
        reply = client.read_input_registers(numbers[1], numbers[2], slave=numbers[0])
    elif kind == "w":
        reply = client.write_register(numbers[1], numbers[2], slave=numbers[0])
    elif kind == "f":
        reply = client.read_holding_registers(numbers[1], 2, slave=numbers[0])
    elif kind == "g":
        reply = client.read_input_registers(numbers[1], 2, slave=numbers[0])
    else:
        return {"error": "unknown op " + op}
    if reply is None:
        return {"error": "no reply"}
    if reply.isError():
        code = getattr(reply, "exception_code", None)
        return {"exception": code} if code is not None else {"error": str(reply)}
    if kind == "w":
        return {"written": [reply.address, reply.value]}
    if kind in ("f", "g"):
        high, low = reply.registers
        return {"float": struct.unpack(">f", struct.pack(">HH", high, low))[0]}
    return {"registers": reply.registers}


def attempt(client, op):
    try:
        return run(client, op)
    except Exception as exc:  # a failed request is reported, not raised
        return {"error": repr(exc)}


def main():
    port, ops = sys.argv[1], sys.argv[2:]
    client = ModbusSerialClient(port=port, method="rtu", baudrate=9600, bytesize=8, parity="N",
                                stopbits=1, timeout=2, retries=0)
    if not client.connect():
        print(json.dumps([{"error": "could not open " + port}]))
        return 2
    results = [attempt(client, op) for op in ops]
    client.close()
    print(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
