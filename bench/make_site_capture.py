#!/usr/bin/python3
"""Writes the pcap of a site's polls and the journal devhost would write of the same polls.

  make_site_capture.py DEVICES SECONDS PERIOD OUT.pcap OUT.jsonl

Synthetic, not captured: each device 10.<i/250>.<i%250>.1:502 is polled every PERIOD seconds, one
TCP connection per poll (handshake, registers 50..75 one request each, each reply, the host's
close), as the plugin polls; every 50th poll is answered with exception 4 at register 60. The
journal holds each poll's line and, for a published one, its SendSP record's registers.
"""
import json
import struct
import sys

HOST = bytes([192, 168, 0, 10])


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


class Writer:
    def __init__(self, path):
        self.out = open(path, "wb", buffering=1 << 20)
        self.out.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 262144, 1))

    def segment(self, us, src, dst, sport, dport, seq, ack, flags, payload=b""):
        tcp = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xffffffff, ack & 0xffffffff, 5 << 4, flags, 65535, 0, 0)
        total = 20 + len(tcp) + len(payload)
        ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 6, 0, src, dst))
        struct.pack_into("!H", ip, 10, checksum(bytes(ip)))
        frame = b"\x02\0\0\0\0\x02\x02\0\0\0\0\x01\x08\x00" + bytes(ip) + tcp + payload
        self.out.write(struct.pack("<IIII", us // 1000000, us % 1000000, len(frame), len(frame)))
        self.out.write(frame)


SYN, FIN, RST, PSH, ACK = 0x02, 0x01, 0x04, 0x08, 0x10


def poll(w, us, device, port, value, fault):
    """One poll's packets from `us`; returns (its duration in us, requests, the registers or None)."""
    client, server = 40000 + port % 20000, 502
    c, s = 1000, 5000
    w.segment(us, HOST, device, client, server, c, 0, SYN)
    w.segment(us + 20, device, HOST, server, client, s, c + 1, SYN | ACK)
    w.segment(us + 30, HOST, device, client, server, c + 1, s + 1, ACK)
    c, s, t = c + 1, s + 1, us + 40
    regs = []
    for i in range(26):
        request = struct.pack(">HHHBBHH", i + 1, 0, 6, 1, 3, 50 + i, 1)
        w.segment(t, HOST, device, client, server, c, s, PSH | ACK, request)
        c, t = c + len(request), t + 60
        if fault and 50 + i == 60:
            reply = struct.pack(">HHHBBB", i + 1, 0, 3, 1, 0x83, 4)
        else:
            regs.append((value + i) & 0xffff)
            reply = struct.pack(">HHHBBBH", i + 1, 0, 5, 1, 3, 2, regs[-1])
        w.segment(t, device, HOST, server, client, s, c, PSH | ACK, reply)
        s, t = s + len(reply), t + 40
        if fault and 50 + i == 60:
            break
    w.segment(t, HOST, device, client, server, c, s, FIN | ACK)
    w.segment(t + 20, device, HOST, server, client, s, c + 1, FIN | ACK)
    w.segment(t + 30, HOST, device, client, server, c + 1, s + 1, ACK)
    return t - us, i + 1, None if fault else regs


def main():
    devices, seconds, period = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    w = Writer(sys.argv[4])
    journal = open(sys.argv[5], "w", buffering=1 << 20)
    start = 1797600000 * 1000000
    rounds = int(seconds / period)
    n = 0
    for r in range(rounds):
        for d in range(devices):
            # Devices spread over the period, as a host's scheduler spreads them.
            us = start + int((r * period + d * period / devices) * 1e6)
            address = bytes([10, d // 250, d % 250, 1])
            n += 1
            took, requests, regs = poll(w, us, address, d + r * 7, r * 100 + d, n % 50 == 0)
            line = {"t": us // 1000, "device": d + 1, "call": "poll", "ms": took // 1000,
                    "outcome": "published" if regs else "exception", "pollMs": took / 1000,
                    "published": regs is not None, "requests": requests, "result": 0}
            if regs is None:
                line.update(register=60, exceptionCode=4, exceptionName="SERVER DEVICE FAILURE",
                            error="Slave device or server failure")
            else:
                journal.write(json.dumps({"t": us // 1000, "device": d + 1, "call": "SendSP", "regs": regs}) + "\n")
            journal.write(json.dumps(line) + "\n")


if __name__ == "__main__":
    main()
