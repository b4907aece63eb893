"""Hotel one-cards on a PC/SC reader: issue, read and erase the card record.

The card carries the one-card application (its AID below) with one
transparent file, short EF identifier 1, of 64 bytes, read with READ BINARY
and written with UPDATE BINARY. The file holds a BER-TLV record, zero
padded:

    70 L                   the card record
       80 01 01            format version 1
       81 01 '0'..'9'      card kind (ASCII digit; 0 is a hotel one-card)
       82 n agent          the issuing hotel's agent code, 1 to 6 bytes
       83 n digits         the card number, 1 to 25 ASCII digits

A blank card holds 64 zero bytes. docs/reader-driver.md says the same for
vendors who issue cards with other tools."""
import configparser
import time

from ..errors import ToolError

AID = bytes.fromhex("F054454C4D4152594B54")  # F: proprietary; then "TELMARYKT"
FILE_ID = 1
FILE_SIZE = 64
VERSION = 1
MAX_AGENT = 6
MAX_NUMBER = 25
SW_OK = 0x9000
SW_END_OF_FILE = 0x6282
SW1_MORE_DATA = 0x61  # xx more bytes: ask for them with GET RESPONSE
SW1_WRONG_LENGTH = 0x6C  # wrong Le: xx is the right one
MOST_EXCHANGES = 32  # per command; a card that asks for more is broken


def encode_record(kind, agent, number):
    agent_bytes = agent.encode("gbk")
    if not 1 <= len(agent_bytes) <= MAX_AGENT or any(b < 0x20 or b == 0x7F for b in agent_bytes):
        raise ToolError(f"agent code must be 1 to {MAX_AGENT} bytes without control characters: {agent!r}")
    if not (number.isascii() and number.isdigit() and 1 <= len(number) <= MAX_NUMBER):
        raise ToolError(f"card number must be 1 to {MAX_NUMBER} digits: {number!r}")
    fields = (bytes([0x80, 1, VERSION, 0x81, 1, ord(kind)])
              + bytes([0x82, len(agent_bytes)]) + agent_bytes
              + bytes([0x83, len(number)]) + number.encode("ascii"))
    return (bytes([0x70, len(fields)]) + fields).ljust(FILE_SIZE, b"\0")


def decode_record(data):
    """(kind, agent, number), None for a blank card; ToolError when malformed."""
    if not any(data):
        return None
    if len(data) < 2 or data[0] != 0x70 or data[1] >= 0x80 or 2 + data[1] > len(data):
        raise ToolError("the card holds no valid card record")
    body, rest = data[2:2 + data[1]], data[2 + data[1]:]
    if any(rest):
        raise ToolError("the card holds bytes after its record")
    values = []
    for tag, most in ((0x80, 1), (0x81, 1), (0x82, MAX_AGENT), (0x83, MAX_NUMBER)):
        if len(body) < 2 or body[0] != tag or not 1 <= body[1] <= most or 2 + body[1] > len(body):
            raise ToolError(f"the card record's field {tag:02X} is missing or of a wrong length")
        values.append(body[2:2 + body[1]])
        body = body[2 + body[1]:]
    version, kind, agent, number = values
    if body or version[0] != VERSION or not kind.isdigit() or not number.isdigit():
        raise ToolError("the card record is malformed")
    return kind.decode(), agent.decode("gbk", errors="replace"), number.decode()


def configured_reader(site):
    """Reader in the site's ICCOM.ini, read as the driver reads it (no
    comments after a value)."""
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    try:
        with open(site.file("ICCOM.ini"), encoding="utf-8", errors="replace") as text:
            ini.read_string(text.read())
    except FileNotFoundError:
        return ""
    except configparser.Error as error:
        raise ToolError(f"{site.file('ICCOM.ini')} cannot be read: {error}") from error
    return ini.get("YKT_CFG", "Reader", fallback="").strip()


def _pcsc():
    try:
        from smartcard.System import readers
        from smartcard.Exceptions import SmartcardException
        from smartcard.pcsc.PCSCExceptions import BaseSCardException
    except ImportError as error:
        raise ToolError(f"the card commands need Debian's python3-pyscard ({error})") from error
    return readers, (SmartcardException, BaseSCardException)


def choose_reader(names, wanted):
    if not names:
        raise ToolError("no card reader is connected (is pcscd running?)")
    if not wanted:
        if len(names) == 1:
            return names[0]
        raise ToolError(f"{len(names)} readers are connected; name one with --reader or as Reader in ICCOM.ini: "
                        + ", ".join(names))
    if wanted in names:
        return wanted
    matches = [name for name in names if name.startswith(wanted)]
    if len(matches) != 1:
        raise ToolError(f"reader {wanted!r} is {'ambiguous' if matches else 'not connected'}")
    return matches[0]


def with_expected_length(apdu, length):
    """The command with Le `length`: header and data kept whole, its own Le
    replaced or, when it had none, one appended. Short APDUs: in a command
    longer than five bytes the fifth is Lc."""
    header_and_data = 4 if len(apdu) <= 5 else 5 + apdu[4]
    return apdu[:header_and_data] + bytes([length])


class Card:
    """The card on a reader, with the one-card application selected."""

    def __init__(self, reader_name, wait_seconds):
        readers, self._errors = _pcsc()
        try:
            found = {str(reader): reader for reader in readers()}
        except self._errors as error:
            raise ToolError(f"no PC/SC service (is pcscd running?): {error}") from error
        self.reader = choose_reader(list(found), reader_name)
        self.connection = self._connect(found[self.reader], wait_seconds)

    def _connect(self, reader, wait_seconds):
        deadline = time.monotonic() + wait_seconds
        while True:
            connection = reader.createConnection()
            try:
                connection.connect()
                return connection
            except self._errors as error:
                if time.monotonic() >= deadline:
                    raise ToolError(f"no card on {self.reader} within {wait_seconds} s ({error})") from error
            time.sleep(0.2)

    def close(self):
        self.connection.disconnect()

    def transmit(self, apdu):
        """(data, SW1SW2) of a command, as T=0 cards answer: 61xx followed
        with GET RESPONSE until the card has no more, the parts joined; after
        6Cxx the command sent again with Le xx and its data unchanged."""
        sent, data = apdu, b""
        for _ in range(MOST_EXCHANGES):
            part, sw1, sw2 = self._exchange(sent)
            if sw1 == SW1_WRONG_LENGTH:
                sent = with_expected_length(sent, sw2)
                continue
            data += part
            if sw1 != SW1_MORE_DATA:
                return data, sw1 << 8 | sw2
            sent = bytes([apdu[0], 0xC0, 0x00, 0x00, sw2])  # GET RESPONSE
        raise ToolError("the card keeps asking for more exchanges")

    def _exchange(self, apdu):
        try:
            data, sw1, sw2 = self.connection.transmit(list(apdu))
        except self._errors as error:
            raise ToolError(f"the card stopped answering: {error}") from error
        return bytes(data), sw1, sw2

    def select(self):
        _, status = self.transmit(bytes([0x00, 0xA4, 0x04, 0x00, len(AID)]) + AID)
        if status != SW_OK:
            raise ToolError(f"not a card with the hotel one-card application (SELECT answered {status:04X})")

    def read_file(self):
        data, status = self.transmit(bytes([0x00, 0xB0, 0x80 | FILE_ID, 0x00, FILE_SIZE]))
        if status not in (SW_OK, SW_END_OF_FILE):
            raise ToolError(f"the card record cannot be read (READ BINARY answered {status:04X})")
        return data

    def write_file(self, data):
        _, status = self.transmit(bytes([0x00, 0xD6, 0x80 | FILE_ID, 0x00, len(data)]) + data)
        if status != SW_OK:
            raise ToolError(f"the card record cannot be written (UPDATE BINARY answered {status:04X})")
        if self.read_file()[:len(data)] != data:
            raise ToolError("the card did not keep what was written")


def open_card(site, args):
    card = Card(args.reader or configured_reader(site), args.wait)
    try:
        card.select()
    except ToolError:
        card.close()
        raise
    return card


def describe(record):
    if record is None:
        return "blank card"
    kind, agent, number = record
    return f"card {number}, agent {agent}, kind {kind}"


def issue(site, backend, args):
    number = args.number
    if not (number.isascii() and number.isdigit()):
        raise ToolError(f"card number must be digits: {number!r}")
    if not backend.rows(site, f"SELECT CardNo FROM YKT_BRIDGE WHERE CardNo = {int(number)}"):
        raise ToolError(f"card {number} has no row in YKT_BRIDGE: add its account before issuing the card")
    agent = args.agent or _local_agent(site, backend)
    record = encode_record("0", agent, number)
    card = open_card(site, args)
    try:
        held = decode_record(card.read_file())
        if held is not None:
            raise ToolError(f"the card is not blank ({describe(held)}); erase it first")
        card.write_file(record)
        return f"issued {describe(decode_record(record))} on {card.reader}"
    finally:
        card.close()


def _local_agent(site, backend):
    rows = backend.rows(site, "SELECT Agent FROM LOCAL_AGENT")
    if not rows:
        raise ToolError("LOCAL_AGENT has no row: give the agent code with --agent")
    return rows[0][0]


def read(site, args):
    card = open_card(site, args)
    try:
        return f"{describe(decode_record(card.read_file()))} on {card.reader}"
    finally:
        card.close()


def erase(site, args):
    card = open_card(site, args)
    try:
        card.write_file(bytes(FILE_SIZE))
        return f"erased the card on {card.reader}"
    finally:
        card.close()
