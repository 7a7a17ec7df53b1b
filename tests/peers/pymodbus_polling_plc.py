#!/usr/bin/python3
"""A plant PLC (pymodbus 3.0) that polls a serial slave without pause.

Usage: pymodbus_polling_plc.py PORT UNIT TIMEOUT_S

Reads holding registers from UNIT on PORT (a pseudo-terminal: no parity)
one request after the other, with a reply time-out of TIMEOUT_S whole
seconds (pymodbus 3.0 makes the time-out an int: 0.5 would wait for nothing)
and no retries, whether or not the slave has its end of the line open. The
shape of the request changes from one to the next (first register 0 to 6,
1 to 4 registers), so a reply that answers another request does not pass.

The test says what the slave is doing on standard input, one line at a time,
read between two requests:
  open K    the slave has opened its line (the K-th time)
  close K   the slave has closed it again
  quit      end
On "open K" the PLC first lets the line fall quiet (late replies to requests
that timed out while the line was closed are discarded) and then marks every
request it sends as sent after open K. Each line read is acknowledged with
{"ack": "open"|"close", "k": K} once no request is in flight and the next
one has not gone yet. Prints one JSON line per request:
{"phase": "start"|"open"|"close", "k": K, "addr": A, "count": N,
 "result": [registers] or {"exception": code} or {"error": text}}.
"""
import json
import select
import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from peer_replies import attempt


def drain(port, quiet_s=0.1, limit_s=3.0):
    """Discards what arrives until the line has been quiet for quiet_s."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        time.sleep(quiet_s)
        waiting = port.in_waiting
        if not waiting:
            return
        port.read(waiting)


def main():
    port, unit, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusSerialClient(port, framer=ModbusRtuFramer, baudrate=115200, parity="N",
                                timeout=timeout, retries=0)
    if not client.connect():
        print(json.dumps({"connect": False}))
        return 2
    phase, k, i = "start", 0, 0
    while True:
        while select.select([sys.stdin], [], [], 0)[0]:
            words = sys.stdin.readline().split()
            if not words or words[0] == "quit":
                client.close()
                return 0
            phase, k = words[0], int(words[1])
            # pymodbus closes its port after a time-out and opens it again
            # for the next request: open it here to drain it.
            if phase == "open" and client.connect():
                drain(client.socket)
            print(json.dumps({"ack": phase, "k": k}), flush=True)
        addr, count = i % 7, 1 + i % 4
        i += 1
        result = attempt(lambda: client.read_holding_registers(addr, count, slave=unit), "registers")
        print(json.dumps({"phase": phase, "k": k, "addr": addr, "count": count, "result": result}),
              flush=True)


if __name__ == "__main__":
    sys.exit(main())
