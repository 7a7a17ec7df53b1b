#!/usr/bin/python3
"""A plant PLC (pymodbus 3.0, Modbus TCP) that writes a set-point cyclically.

Usage: pymodbus_cyclic_plc.py HOST:PORT UNIT ADDR PERIOD_S DURATION_S VALUES

Every PERIOD_S seconds for DURATION_S seconds it writes a float (an IEEE
single over two registers, high-order word first, function 16) at the data
address ADDR: the k-th write sends the k-th of VALUES (a JSON list of
numbers), the last one again once the list is used up, as a PLC writes its
set-point every scan whether or not it changed. Prints one JSON object:
{"writes": N, "ok": N, "failed": [what each failed write gave],
 "sent": [[seconds since start, value] for each write whose value was new]}.
"""
import json
import struct
import sys
import time

from pymodbus.client import ModbusTcpClient

from peer_replies import attempt


def registers(value):
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low]


def main():
    target, unit, addr = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    period, duration, values = float(sys.argv[4]), float(sys.argv[5]), json.loads(sys.argv[6])
    host, port = target.rsplit(":", 1)
    client = ModbusTcpClient(host, port=int(port), timeout=30, retries=0)
    if not client.connect():
        print(json.dumps({"connect": False}))
        return 2
    start = time.monotonic()
    writes, ok, failed, sent = 0, 0, [], []
    previous = None
    while time.monotonic() - start < duration:
        due = start + writes * period
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        value = values[min(writes, len(values) - 1)]
        if value != previous:
            sent.append([round(time.monotonic() - start, 3), value])
            previous = value
        result = attempt(lambda: client.write_registers(addr, registers(value), slave=unit))
        writes += 1
        if result == "ok":
            ok += 1
        else:
            failed.append(result)
    client.close()
    print(json.dumps({"writes": writes, "ok": ok, "failed": failed, "sent": sent}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
