#!/usr/bin/env python3
"""Writes the seed inputs of the fabric fuzz target to fuzz/corpus/fabric/.

Each input is a subject, a line end, then a message's bytes, laid out as
tools/zq-proxy/fabric/FabricMessage.h says: data (28 bytes, then a packet),
acknowledgements with failure ranges, probes, presence announcements.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'corpus', 'fabric')

NONE, TO_PROXY = 0xFFFFFFFF, 0xFFFFFFFE
A, B, DEV = 0x0A000001, 0x0A000002, 7


def packet(proxy, device, src, dst, command, payload=b'', sequence=1):
    head = struct.pack('<IIIHHHHIIII', 0xFFEE, proxy, device, src, dst, 0, 0, sequence, command, 0, len(payload))
    return head + payload


def data(seq, pkt, from_epoch=0x1111, to_epoch=0x2222, sent_ms=5000, floor=None, ack=None):
    floor = seq - 1 if floor is None else floor
    flags = 1 if ack is not None else 0
    return struct.pack('<BBHIIIIII', 1, flags, 0, from_epoch, to_epoch, seq, sent_ms, floor, ack or 0) + pkt


def ack(cumulative, failures=(), from_epoch=0x2222, to_epoch=0x1111):
    body = struct.pack('<BBHIII', 2, 0, len(failures), from_epoch, to_epoch, cumulative)
    for first, count, code in failures:
        body += struct.pack('<IHH', first, count, code)
    return body


def probe(floor, from_epoch=0x1111, to_epoch=0x2222):
    return struct.pack('<BBHIII', 3, 0, 0, from_epoch, to_epoch, floor)


def presence(kind, address, epoch=0x3333, clock=123456, deadline=2000):
    return struct.pack('<IIBBHIII', 0x5250515A, address, kind, 2, 0, epoch, clock, deadline)


TO_B = 'zq.p.0a000002.p.0a000001'
SEEDS = {
    'to-proxy': (TO_B, data(1, packet(B, TO_PROXY, 17, 23, 0x1234, b'ping'))),
    'session-reply': (TO_B, data(2, packet(NONE, NONE, 17, 23, 0x1234, b'pong'), ack=7)),
    'from-module-zero': (TO_B, data(3, packet(NONE, NONE, 0, 23, 0xABCE, bytes(36)))),
    'wrong-origin': ('zq.p.0a000002.d.00000008', data(1, packet(0, 9, 5, 23, 0x9999))),
    'from-device': ('zq.p.0a000002.d.00000007', data(1, packet(0, DEV, 5, 17, 0x4444, b'abc'))),
    'to-device': ('zq.d.00000007.p.0a000001', data(9, packet(0, DEV, 17, 5, 0x4444, b'abc'))),
    'seq-wraps': (TO_B, data(0xFFFFFFFF, packet(NONE, NONE, 17, 23, 1), floor=0xFFFFFFF0)),
    'ack-plain': (TO_B, ack(10)),
    'ack-failures': (TO_B, ack(10, [(2, 3, 2), (7, 1, 5), (9, 2, 1)])),
    'ack-overlapping': (TO_B, ack(10, [(2, 3, 2), (3, 1, 5)])),
    'ack-beyond': (TO_B, ack(4, [(2, 9, 2)])),
    'probe': (TO_B, probe(3)),
    'presence': ('zq.presence.p.0a000001', presence(1, A)),
    'presence-device': ('zq.presence.d.00000007', presence(2, DEV)),
}

os.makedirs(OUT, exist_ok=True)
for name, (subject, body) in SEEDS.items():
    with open(os.path.join(OUT, name + '.bin'), 'wb') as f:
        f.write(subject.encode() + b'\n' + body)
