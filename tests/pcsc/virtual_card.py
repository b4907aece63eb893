#!/usr/bin/python3
"""A contact card on the virtual reader of vsmartcard's vpcd, for the tests.

It carries the hotel one-card application: SELECT by its AID, then READ
BINARY and UPDATE BINARY of its one transparent file (short EF id 1) of
64 bytes. The file's bytes live in a file of the test's, so that what
`telmar-site card issue` writes stays on the card across insertions.

vpcd's protocol: each message is a 2-byte big-endian length and its bytes;
a 1-byte message is a control (0 off, 1 on, 2 reset, 4 ATR wanted), any
other is a command APDU, answered by a response APDU.

SELECT answers the application's FCI when the command asks for it (Le).

  --no-application       a card of another kind: SELECT of our AID fails
  --leave-after-reads N  the card is pulled right after its Nth READ BINARY
  --answer-in-parts      as T=0 cards answer: any response data, asked for
                         with Le or not, only through GET RESPONSE, 16 bytes
                         at a time, each part announced with 61xx
  --exact-le             a command whose Le is missing or not the length of
                         its answer is answered 6Cxx with the right one, and
                         not carried out
  --log FILE             appends each exchange as "COMMAND -> RESPONSE" in hex
"""
import argparse
import os
import socket
import struct
import sys
import time

AID = bytes.fromhex("F054454C4D4152594B54")  # F: proprietary, then "TELMARYKT"
FILE_SIZE = 64
FCI = bytes([0x6F, 2 + len(AID), 0x84, len(AID)]) + AID
ATR = bytes.fromhex("3B80800101")  # T=1, no historical bytes
PART_SIZE = 16
SW_OK = b"\x90\x00"
SW_FILE_NOT_FOUND = b"\x6a\x82"
SW_NOT_SELECTED = b"\x69\x86"
SW_WRONG_P1P2 = b"\x6b\x00"
SW_WRONG_LENGTH = b"\x67\x00"
SW_END_REACHED = b"\x62\x82"
SW_INS_NOT_SUPPORTED = b"\x6d\x00"
SW_CLA_NOT_SUPPORTED = b"\x6e\x00"
SW_NO_RESPONSE_PENDING = b"\x69\x85"


def parse(apdu):
    """(header, data, Le) of a short command APDU, Le None when it has none
    (0 means 256); None when its length fits no case."""
    header, body = apdu[:4], apdu[4:]
    if len(body) <= 1:
        return header, b"", (body[0] or 256) if body else None
    data = body[1:1 + body[0]]
    if len(body) == 1 + body[0]:
        return header, data, None
    if len(body) == 2 + body[0]:
        return header, data, body[-1] or 256
    return None


class Card:
    def __init__(self, path, has_application, leave_after_reads, in_parts, exact_le):
        self.path = path
        self.has_application = has_application
        self.reads_left = leave_after_reads
        self.in_parts = in_parts
        self.exact_le = exact_le
        self.selected = False
        self.pending = None  # (data, status) GET RESPONSE hands out

    def reset(self):
        self.selected = False
        self.pending = None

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

    def respond(self, apdu):
        parsed = parse(apdu) if len(apdu) >= 4 else None
        if parsed is None:
            return SW_WRONG_LENGTH
        header, data, le = parsed
        if header[0] != 0x00:
            return SW_CLA_NOT_SUPPORTED
        if self.in_parts and header[1] == 0xC0:
            return self.get_response(le)
        self.pending = None
        before = self.selected, self.reads_left
        answer, status = self.answer(header, data, le)
        if self.exact_le and answer and le != len(answer):
            self.selected, self.reads_left = before  # 6Cxx: the command was not carried out
            return bytes([0x6C, len(answer)])
        if self.in_parts and answer:
            self.pending = answer, status
            return self.next_part_announced()
        return answer[:le or 0] + status

    def get_response(self, le):
        if self.pending is None:
            return SW_NO_RESPONSE_PENDING
        data, status = self.pending
        part, rest = data[:PART_SIZE], data[PART_SIZE:]
        if le != len(part):
            return bytes([0x6C, len(part)])
        if not rest:
            self.pending = None
            return part + status
        self.pending = rest, status
        return part + self.next_part_announced()

    def next_part_announced(self):
        return bytes([0x61, len(self.pending[0][:PART_SIZE])])

    def answer(self, header, data, le):
        """(response data, status word) of a command carried out."""
        _, ins, p1, p2 = header
        if ins == 0xA4:
            return self.select(p1, data)
        if ins in (0xB0, 0xD6):
            offset = self.offset(p1, p2)
            if offset is None:
                return b"", SW_WRONG_P1P2
            if not self.selected:
                return b"", SW_NOT_SELECTED
            return self.read(offset, data, le) if ins == 0xB0 else self.update(offset, data)
        return b"", SW_INS_NOT_SUPPORTED

    def select(self, p1, aid):
        self.selected = p1 == 0x04 and aid == AID and self.has_application
        return (FCI, SW_OK) if self.selected else (b"", SW_FILE_NOT_FOUND)

    @staticmethod
    def offset(p1, p2):
        if p1 & 0x80:  # short EF identifier in bits 1-5, offset in P2
            return p2 if (p1 & 0x1F) == 1 and not (p1 & 0x60) else None
        return (p1 << 8) | p2

    def read(self, offset, data, le):
        if data or le is None:
            return b"", SW_WRONG_LENGTH
        if offset > FILE_SIZE:
            return b"", SW_WRONG_P1P2
        chunk = self.contents()[offset:offset + le]
        if self.reads_left is not None:
            self.reads_left -= 1
        return chunk, SW_OK if len(chunk) == le else SW_END_REACHED

    def update(self, offset, data):
        if not data:
            return b"", SW_WRONG_LENGTH
        if offset + len(data) > FILE_SIZE:
            return b"", SW_WRONG_P1P2
        contents = bytearray(self.contents())
        contents[offset:offset + len(data)] = data
        self.store(bytes(contents))
        return b"", SW_OK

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


def serve(sock, card, log):
    while not card.pulled():
        (length,) = struct.unpack(">H", receive(sock, 2))
        message = receive(sock, length)
        if length == 1:
            if message[0] == 4:
                send(sock, ATR)
            elif message[0] in (0, 1, 2):
                card.reset()
            continue
        response = card.respond(message)
        if log:
            print(f"{message.hex().upper()} -> {response.hex().upper()}", file=log, flush=True)
        send(sock, response)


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
    parser.add_argument("--answer-in-parts", action="store_true")
    parser.add_argument("--exact-le", action="store_true")
    parser.add_argument("--log", type=argparse.FileType("a"))
    args = parser.parse_args()
    card = Card(args.file, not args.no_application, args.leave_after_reads, args.answer_in_parts, args.exact_le)
    sock = connect(args.port)
    print("inserted", flush=True)
    try:
        serve(sock, card, args.log)
    except ConnectionError:
        pass
    sock.close()


if __name__ == "__main__":
    sys.exit(main())
