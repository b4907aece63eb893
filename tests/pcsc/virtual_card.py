#!/usr/bin/python3
"""A contact card on the virtual reader of vsmartcard's vpcd, for the tests.

It carries the hotel one-card application: SELECT by its AID, then READ
BINARY and UPDATE BINARY of its one transparent file (short EF id 1) of
64 bytes. The file's bytes live in a file of the test's, so that what
`telmar-site card issue` writes stays on the card across insertions.

vpcd's protocol: each message is a 2-byte big-endian length and its bytes;
a 1-byte message is a control (0 off, 1 on, 2 reset, 4 ATR wanted), any
other is a command APDU, answered by a response APDU.

  --no-application       a card of another kind: SELECT of our AID fails
  --leave-after-reads N  the card is pulled right after its Nth READ BINARY
"""
import argparse
import os
import socket
import struct
import sys
import time

AID = bytes.fromhex("F054454C4D4152594B54")  # F: proprietary, then "TELMARYKT"
FILE_SIZE = 64
ATR = bytes.fromhex("3B80800101")  # T=1, no historical bytes
SW_OK = b"\x90\x00"
SW_FILE_NOT_FOUND = b"\x6a\x82"
SW_NOT_SELECTED = b"\x69\x86"
SW_WRONG_P1P2 = b"\x6b\x00"
SW_WRONG_LENGTH = b"\x67\x00"
SW_END_REACHED = b"\x62\x82"
SW_INS_NOT_SUPPORTED = b"\x6d\x00"
SW_CLA_NOT_SUPPORTED = b"\x6e\x00"


class Card:
    def __init__(self, path, has_application, leave_after_reads):
        self.path = path
        self.has_application = has_application
        self.reads_left = leave_after_reads
        self.selected = False

    def contents(self):
        try:
            with open(self.path, "rb") as f:
                data = f.read(FILE_SIZE)
        except FileNotFoundError:
            data = b""
        return data.ljust(FILE_SIZE, b"\0")

    def store(self, data):
        with open(self.path + ".new", "wb") as f:
            f.write(data)
        os.replace(self.path + ".new", self.path)

    def answer(self, apdu):
        if len(apdu) < 4:
            return SW_WRONG_LENGTH
        cla, ins, p1, p2 = apdu[:4]
        if cla != 0x00:
            return SW_CLA_NOT_SUPPORTED
        body = apdu[4:]
        if ins == 0xA4:
            return self.select(p1, body)
        if ins in (0xB0, 0xD6):
            offset = self.offset(p1, p2)
            if offset is None:
                return SW_WRONG_P1P2
            if not self.selected:
                return SW_NOT_SELECTED
            return self.read(offset, body) if ins == 0xB0 else self.update(offset, body)
        return SW_INS_NOT_SUPPORTED

    def select(self, p1, body):
        self.selected = False
        if p1 != 0x04 or not body or len(body) < 1 + body[0]:
            return SW_FILE_NOT_FOUND
        aid = body[1:1 + body[0]]
        if aid != AID or not self.has_application:
            return SW_FILE_NOT_FOUND
        self.selected = True
        return SW_OK

    @staticmethod
    def offset(p1, p2):
        if p1 & 0x80:  # short EF identifier in bits 1-5, offset in P2
            return p2 if (p1 & 0x1F) == 1 and not (p1 & 0x60) else None
        return (p1 << 8) | p2

    def read(self, offset, body):
        if len(body) != 1:
            return SW_WRONG_LENGTH
        wanted = body[0] or 256
        data = self.contents()
        if offset > FILE_SIZE:
            return SW_WRONG_P1P2
        chunk = data[offset:offset + wanted]
        if self.reads_left is not None:
            self.reads_left -= 1
        return chunk + (SW_OK if len(chunk) == wanted else SW_END_REACHED)

    def update(self, offset, body):
        if not body or len(body) != 1 + body[0]:
            return SW_WRONG_LENGTH
        data = body[1:]
        if offset + len(data) > FILE_SIZE:
            return SW_WRONG_P1P2
        contents = bytearray(self.contents())
        contents[offset:offset + len(data)] = data
        self.store(bytes(contents))
        return SW_OK

    def pulled(self):
        return self.reads_left is not None and self.reads_left <= 0


def receive(sock, size):
    data = b""
    while len(data) < size:
        part = sock.recv(size - len(data))
        if not part:
            raise ConnectionError("reader gone")
        data += part
    return data


def send(sock, data):
    sock.sendall(struct.pack(">H", len(data)) + data)


def serve(sock, card):
    while not card.pulled():
        (length,) = struct.unpack(">H", receive(sock, 2))
        message = receive(sock, length)
        if length == 1:
            if message[0] == 4:
                send(sock, ATR)
            elif message[0] in (0, 1, 2):
                card.selected = False
            continue
        send(sock, card.answer(message))


def connect(port):
    """vpcd listens once pcscd has started the reader: try for a while."""
    for _ in range(100):
        try:
            return socket.create_connection(("127.0.0.1", port))
        except ConnectionRefusedError:
            time.sleep(0.1)
    return socket.create_connection(("127.0.0.1", port))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=35963)
    parser.add_argument("--file", required=True, help="the bytes of the card's file")
    parser.add_argument("--no-application", action="store_true")
    parser.add_argument("--leave-after-reads", type=int)
    args = parser.parse_args()
    card = Card(args.file, not args.no_application, args.leave_after_reads)
    sock = connect(args.port)
    print("inserted", flush=True)
    try:
        serve(sock, card)
    except ConnectionError:
        pass
    sock.close()


if __name__ == "__main__":
    sys.exit(main())
