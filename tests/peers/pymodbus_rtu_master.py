#!/usr/bin/python3
"""Independent Modbus RTU master (pymodbus 3.0) for the serial slave tests.

Usage: pymodbus_rtu_master.py PORT UNIT [COUNT]

Runs a fixed sequence of requests against the slave on PORT (a
pseudo-terminal: no parity) and prints one JSON object with what came back:
register or bit lists for normal replies, {"exception": code} for exception
replies, {"error": text} when no valid reply arrived. With COUNT, it instead
reads holding registers 0-9 COUNT times and prints the latencies in
milliseconds as {"latencies": [...]} (for the benchmark).
"""
import json
import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from peer_replies import attempt


def main():
    port, unit = sys.argv[1], int(sys.argv[2])
    client = ModbusSerialClient(port, framer=ModbusRtuFramer, baudrate=115200, parity="N",
                                timeout=3, retries=0)
    if not client.connect():
        print(json.dumps({"connect": False}))
        return 2
    if len(sys.argv) > 3:
        latencies = []
        for _ in range(int(sys.argv[3])):
            start = time.perf_counter()
            reply = client.read_holding_registers(0, 10, slave=unit)
            if reply is None or reply.isError():
                print(json.dumps({"error": str(reply)}))
                return 1
            latencies.append((time.perf_counter() - start) * 1000.0)
        print(json.dumps({"latencies": latencies}))
        return 0
    out = {"connect": True}
    out["read"] = attempt(lambda: client.read_holding_registers(0, 10, slave=unit), "registers")
    out["write_single"] = attempt(lambda: client.write_register(20, 4321, slave=unit))
    out["write_multiple"] = attempt(lambda: client.write_registers(30, [1, 2, 3, 65535], slave=unit))
    out["read_back"] = attempt(lambda: client.read_holding_registers(20, 14, slave=unit), "registers")
    out["read_input"] = attempt(lambda: client.read_input_registers(5, 3, slave=unit), "registers")
    out["write_coil"] = attempt(lambda: client.write_coil(3, True, slave=unit))
    out["write_coils"] = attempt(lambda: client.write_coils(8, [True, False, True], slave=unit))
    out["read_coils"] = attempt(lambda: client.read_coils(0, 16, slave=unit), "bits")
    out["read_discrete"] = attempt(lambda: client.read_discrete_inputs(0, 8, slave=unit), "bits")
    out["read_missing"] = attempt(lambda: client.read_holding_registers(500, 2, slave=unit), "registers")
    out["write_refused"] = attempt(lambda: client.write_register(40, 9, slave=unit))
    client.close()
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
