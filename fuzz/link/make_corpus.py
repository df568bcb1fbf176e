#!/usr/bin/env python3
"""Writes the seed inputs of link_fuzz into fuzz/corpus/link/.

Each seed is the input layout of ReceiveCheck.h: a state byte, a byte of
waiting slots, a cut count with its offsets, then the stream the proxy sends.
Run it again after changing a seed; the files are committed.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "link")
MAGIC = 0xFFEE
NONE = 0xFFFFFFFF
WAITING = 0x5EC0
ASKED = 7
UNLINK, CONNECTING, CONNECTED, REGISTERING, REGISTERED = range(5)


def packet(src, command, payload=b"", dst=23, sequence=7, length=None, magic=MAGIC, error=0):
    if length is None:
        length = len(payload)
    head = struct.pack("<IIIHHHHIIII", magic, NONE, NONE, src, dst, 0, 0, sequence, command, error, length)
    return head + payload


def seed(stream, state=REGISTERED, waiting=0, cuts=(), callback=True):
    out = bytes([state | (0 if callback else 8), waiting, len(cuts)])
    for c in cuts:
        out += struct.pack("<H", c)
    return out + stream


def filler(n, start=0):
    return bytes((start + i * 7) & 0xFF for i in range(n))


def reg_reply(result=0, length=16):
    body = struct.pack("<IHHII", 0, 0, result, 0x11111111, 0x22222222)
    return packet(0, 0xABD4, (body + bytes(64))[:length])


def undelivered(slot, error, sequence=None):
    if sequence is None:
        sequence = WAITING + slot
    return packet(0, 0xABCE, packet(23, 0xFF00, dst=41, sequence=sequence, error=error, length=4))


def proxy_client_reply():
    body = struct.pack("<IHHHHHBBBBBBIII", 9, 1, 0, 0x1234, 0, 2024, 5, 17, 12, 30, 45, 0, 10, 20, 30)
    return packet(0, 0xABDC, body)


def sync_reply():
    body = struct.pack("<II", 9, 2) + struct.pack("<HHI", 7, 0, 0) + struct.pack("<HHI", 9, 0, 17)
    return packet(5, 0xFF08, body)


SEEDS = {
    "echo": seed(packet(0, 0xABCD, bytes(8))),
    "registration-accepted": seed(reg_reply(), state=REGISTERING),
    "registration-refused": seed(reg_reply(result=1), state=REGISTERING),
    "registration-short": seed(reg_reply(length=15), state=REGISTERING),
    "registration-when-registered": seed(reg_reply() + packet(44, 0x1234, b"after")),
    "proxy-commands": seed(b"".join(packet(0, c, filler(12)) for c in (0xABCF, 0xABD0, 0xABD1, 0xABD2, 0xABD6, 0xABD8))),
    "transfer-failed-unreachable": seed(undelivered(1, 2), waiting=0b000010),
    "transfer-failed-other-code": seed(undelivered(4, 9) + undelivered(5, 1), waiting=0b110000),
    "transfer-failed-short": seed(packet(0, 0xABCE, bytes(20)), waiting=0b000001),
    "transfer-failed-sequence-0": seed(undelivered(0, 2, sequence=0), waiting=0b000010),
    "status-request-from-17": seed(packet(17, 0xFF00, struct.pack("<I", 7))),
    "status-request-short": seed(packet(18, 0xFF00, b"\x01\x02")),
    "status-request-other-module": seed(packet(9, 0xFF00, struct.pack("<I", 7))),
    "status-reply": seed(packet(ASKED, 0xFF01, struct.pack("<II", 1, 2)), waiting=0b000010),
    "status-reply-not-asked": seed(packet(5, 0xFF01, struct.pack("<II", 1, 2)) + packet(ASKED, 0xFF01, struct.pack("<II", 1, 1)),
                                   waiting=0b000010),
    "status-reply-nobody-waits": seed(packet(ASKED, 0xFF01, struct.pack("<II", 1, 2))),
    "files-changed-from-17": seed(packet(17, 0xABDF, struct.pack("<II", 3, 1) + bytes(256) + filler(260))),
    "sync-reply": seed(sync_reply(), waiting=0b000001),
    "update-client-reply": seed(packet(10, 0xFF03, filler(1044)), waiting=0b000100),
    "proxy-client-reply": seed(proxy_client_reply(), waiting=0b001000),
    "proxy-link-reply": seed(packet(0, 0xABDE, filler(1348, 1)), waiting=0b010000),
    "device-link-reply": seed(packet(0, 0xABE1, filler(1352, 2)), waiting=0b100000),
    "short-replies": seed(packet(0, 0xABDE, b"\x01") + packet(10, 0xFF03, bytes(6)) + packet(0, 0xABDC, bytes(3)),
                          waiting=0b111111),
    "host-command": seed(packet(44, 0x00012345, b"hello module")),
    "empty-payload": seed(packet(44, 0x77)),
    "largest-packet": seed(packet(44, 0x88, filler(8156))),
    "oversize-then-packet": seed(packet(44, 0x89, filler(8157)) + packet(44, 0x8A, b"next")),
    "queue-sized-oversize": seed(packet(44, 0x8B, filler(12252)) + packet(44, 0x8C, b"behind"), cuts=(8192, 12288)),
    "wrong-magic": seed(packet(44, 0x10, b"ok") + packet(44, 0x11, b"lost", magic=0xEEFF)),
    "huge-length": seed(packet(44, 0x12, b"ok") + packet(44, 0x13, length=0xFFFFFFFF)),
    "beyond-queue-length": seed(packet(44, 0x14, length=12253)),
    "split-reads": seed(packet(44, 0x20, filler(100)) + packet(0, 0xABDE, filler(1348)) + packet(44, 0x21, b"tail"),
                        cuts=(1, 35, 36, 37, 140, 500, 1400), waiting=0b010000),
    "many-small": seed(b"".join(packet(40 + i, 0x30 + i, bytes([i]) * i) for i in range(40)),
                       cuts=tuple(range(3, 2000, 97))),
    "offline-state": seed(packet(44, 0x40, b"x") + reg_reply(), state=UNLINK),
    "no-callback": seed(packet(44, 0x41, b"x") + packet(0, 0xABDE, filler(1348)), callback=False, waiting=0b010000),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
