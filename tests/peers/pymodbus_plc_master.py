#!/usr/bin/python3
"""Independent Modbus master (pymodbus 3.0) acting as the plant PLC.

Usage: pymodbus_plc_master.py tcp HOST:PORT UNIT OPS
       pymodbus_plc_master.py rtu TTY UNIT OPS

OPS is a JSON list of requests, run in order, each a list:
  ["r", addr, count]    read holding registers     ["ri", addr, count] read input registers
  ["rc", addr, count]   read coils                 ["rd", addr, count] read discrete inputs
  ["w", addr, value]    write single register      ["wm", addr, [values]] write registers
  ["wc", addr, bool]    write single coil          ["wcm", addr, [bools]] write coils
Addresses are data addresses as sent. Prints one JSON list with what each
request gave: a list of registers or bits, "ok", {"exception": code} or
{"error": text}. On a pseudo-terminal the line runs without parity.
"""
import json
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from peer_replies import attempt


def main():
    mode, target, unit, ops = sys.argv[1], sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])
    if mode == "tcp":
        host, port = target.rsplit(":", 1)
        client = ModbusTcpClient(host, port=int(port), timeout=30, retries=0)
    else:
        client = ModbusSerialClient(target, framer=ModbusRtuFramer, baudrate=115200, parity="N",
                                    timeout=5, retries=0)
    if not client.connect():
        print(json.dumps({"connect": False}))
        return 2
    calls = {
        "r": lambda a, n: attempt(lambda: client.read_holding_registers(a, n, slave=unit), "registers"),
        "ri": lambda a, n: attempt(lambda: client.read_input_registers(a, n, slave=unit), "registers"),
        "rc": lambda a, n: attempt(lambda: client.read_coils(a, n, slave=unit), "bits"),
        "rd": lambda a, n: attempt(lambda: client.read_discrete_inputs(a, n, slave=unit), "bits"),
        "w": lambda a, v: attempt(lambda: client.write_register(a, v, slave=unit)),
        "wm": lambda a, v: attempt(lambda: client.write_registers(a, v, slave=unit)),
        "wc": lambda a, v: attempt(lambda: client.write_coil(a, v, slave=unit)),
        "wcm": lambda a, v: attempt(lambda: client.write_coils(a, v, slave=unit)),
    }
    out = []
    for op in ops:
        result = calls[op[0]](op[1], op[2])
        # Bit reads come back padded to whole bytes: keep the bits asked for.
        if op[0] in ("rc", "rd") and isinstance(result, list):
            result = result[:op[2]]
        out.append(result)
    client.close()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
