#!/usr/bin/python3
"""Many concurrent Modbus TCP masters (pymodbus 3.0), each checking every reply.

Usage: pymodbus_load_clients.py HOST:PORT CLIENTS SECONDS PLAN

PLAN is a JSON object with what each reply must be:
  "conc": [hi, lo]     the registers of CONC at data address 0 (a float)
  "rf": [hi, lo]       the registers of RF at data address 2 (a float)
  "alarms": 30         data address of the alarm word (only the eight flag bits may be set)
  "missing": 20        a data address without an item (exception 02)
  "plain": 40          data address of client 0's own plain register; client k uses plain + k
  "conc_every": 200    client 0 writes CONC (the same "conc" registers) every so many rounds
All clients connect first, then start together and run for SECONDS. Each
round reads CONC, RF, the alarm word and the missing register, writes its own
plain register and reads it back. Prints one JSON object: the requests made,
the wrong replies, the rounds per client and the first few wrong replies.
"""
import json
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient

from peer_replies import attempt


def main():
    host, port = sys.argv[1].rsplit(":", 1)
    clients, seconds, plan = int(sys.argv[2]), float(sys.argv[3]), json.loads(sys.argv[4])
    conc, rf = plan["conc"], plan["rf"]
    start = threading.Barrier(clients + 1)
    lock = threading.Lock()
    totals = {"requests": 0, "wrong": 0, "connected": 0, "rounds": [0] * clients, "examples": []}

    def run(k):
        client = ModbusTcpClient(host, port=int(port), timeout=30, retries=0)
        ok = client.connect()
        with lock:
            totals["connected"] += 1 if ok else 0
        start.wait()
        if not ok:
            return
        requests = wrong = rounds = 0
        examples = []
        deadline = time.monotonic() + seconds
        own = plan["plain"] + k

        def check(what, got, expected):
            nonlocal requests, wrong
            requests += 1
            if got != expected:
                wrong += 1
                if len(examples) < 5:
                    examples.append({"client": k, "what": what, "got": got, "expected": expected})

        while time.monotonic() < deadline:
            check("CONC", attempt(lambda: client.read_holding_registers(0, 2, slave=1), "registers"), conc)
            check("RF", attempt(lambda: client.read_holding_registers(2, 2, slave=1), "registers"), rf)
            alarms = attempt(lambda: client.read_holding_registers(plan["alarms"], 1, slave=1), "registers")
            flags = isinstance(alarms, list) and len(alarms) == 1 and 0 <= alarms[0] < 256
            check("Alarms", "eight flags" if flags else alarms, "eight flags")
            check("missing", attempt(lambda: client.read_holding_registers(plan["missing"], 1, slave=1),
                                     "registers"), {"exception": 2})
            value = (k * 2000 + rounds) % 65536
            check("write", attempt(lambda: client.write_register(own, value, slave=1)), "ok")
            check("read-back", attempt(lambda: client.read_holding_registers(own, 1, slave=1), "registers"),
                  [value])
            if k == 0 and rounds % plan["conc_every"] == 0:
                check("CONC write", attempt(lambda: client.write_registers(0, conc, slave=1)), "ok")
            rounds += 1
        client.close()
        with lock:
            totals["requests"] += requests
            totals["wrong"] += wrong
            totals["rounds"][k] = rounds
            totals["examples"].extend(examples[: max(0, 10 - len(totals["examples"]))])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(clients)]
    for t in threads:
        t.start()
    start.wait()
    for t in threads:
        t.join()
    print(json.dumps(totals))
    return 0


if __name__ == "__main__":
    sys.exit(main())
