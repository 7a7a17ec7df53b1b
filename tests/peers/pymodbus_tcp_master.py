#!/usr/bin/python3
"""Independent Modbus TCP master (pymodbus 3.0) for the TCP slave tests.

Usage: pymodbus_tcp_master.py HOST PORT UNIT

Runs a fixed sequence of requests against the slave and prints one JSON
object with what came back: register lists for normal replies, or
{"exception": code} for exception replies, or {"error": text} when no
valid reply arrived. The test that starts it checks the slave's side.
"""
import json
import sys

from pymodbus.client import ModbusTcpClient

from peer_replies import attempt


def main():
    host, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port, timeout=5, retries=0)
    if not client.connect():
        print(json.dumps({"connect": False}))
        return 2
    out = {"connect": True}
    out["read"] = attempt(lambda: client.read_holding_registers(100, 10, slave=unit), "registers")
    out["write_single"] = attempt(lambda: client.write_register(200, 4321, slave=unit))
    out["write_multiple"] = attempt(
        lambda: client.write_registers(300, [1, 2, 3, 65535], slave=unit))
    out["read_back"] = attempt(lambda: client.read_holding_registers(300, 4, slave=unit), "registers")
    out["read_max"] = attempt(lambda: client.read_holding_registers(0, 125, slave=unit), "registers")
    out["read_coils"] = attempt(lambda: client.read_coils(0, 8, slave=unit))
    out["read_discrete_inputs"] = attempt(lambda: client.read_discrete_inputs(0, 8, slave=unit))
    out["read_input_registers"] = attempt(lambda: client.read_input_registers(0, 2, slave=unit))
    out["write_coil"] = attempt(lambda: client.write_coil(0, True, slave=unit))
    out["write_coils"] = attempt(lambda: client.write_coils(0, [True, False], slave=unit))
    out["read_last_address"] = attempt(lambda: client.read_holding_registers(65535, 1, slave=unit))
    client.close()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
