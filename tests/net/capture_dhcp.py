#!/usr/bin/env python3
"""Captures real answers of dnsmasq for the tests and fuzz seeds: an OFFER and an ACK carrying
options 12, 17, 43 and 246 to 254, a NAK, and the answer to a plain BOOTP request (no DHCP
message type), all of one transaction id. Usage: capture_dhcp.py OUTDIR (makes a lab of its
own); OUTDIR gets dhcp_offer.bin, dhcp_ack.bin, dhcp_nak.bin and dhcp_bootp.bin, and
pxe_firmware_ack.bin and pxe_firmware_v1.bin: the PXENV+ and !PXE structures of a PXE firmware
(of version 2.1, and of 1.0 without !PXE), laid out as the simulated PC's, then the ACK as its
cached reply."""
import os
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402

TRANSACTION = 0x4C445231
OPTIONS = [
    "dhcp-option-force=12,capture",
    "dhcp-option-force=17,10.77.0.1:/export/root",
    "dhcp-option-force=43,01:03:61:62:63:02:01:07",
    'dhcp-option-force=246,"list246=a;other246=b"',
    'dhcp-option-force=247,"x247=1"',
    'dhcp-option-force=248," y248=2 ; z248=3"',
    'dhcp-option-force=249,"a=1;b=2"',
    'dhcp-option-force=250,"fromdhcp=yes"',
    'dhcp-option-force=251,"v251=with;semicolon"',
    'dhcp-option-force=252,"v252="',
    'dhcp-option-force=253,"noequals"',
    'dhcp-option-force=254,"v254=last"',
]


def message(mac, options):
    m = bytearray(548)
    m[0:3] = b"\x01\x01\x06"
    struct.pack_into(">I", m, 4, TRANSACTION)
    m[28:34] = mac
    if options is not None:
        m[236:240] = bytes([99, 130, 83, 99])
        body = b"".join(bytes([tag, len(data)]) + data for tag, data in options) + b"\xff"
        m[240:240 + len(body)] = body
    return bytes(m)


def ask(sock, request):
    sock.sendto(request, ("255.255.255.255", 67))
    while True:
        answer, _ = sock.recvfrom(2048)
        if len(answer) >= 8 and struct.unpack_from(">I", answer, 4)[0] == TRANSACTION:
            return answer


def client(interface, out):
    mac = bytes.fromhex(netlab.CLIENT_MAC.replace(":", ""))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, interface.encode())
    sock.bind(("0.0.0.0", 68))
    sock.settimeout(5)
    server = socket.inet_aton(netlab.SERVER_ADDRESS)
    offered = socket.inet_aton(netlab.CLIENT_ADDRESS)
    vendor = (60, b"PXEClient")
    exchanges = [
        ("dhcp_offer.bin", [(53, b"\x01"), vendor]),
        ("dhcp_ack.bin", [(53, b"\x03"), (50, offered), (54, server), (51, b"\0\0\1\x2c"), vendor]),
        ("dhcp_nak.bin", [(53, b"\x03"), (50, socket.inet_aton("10.77.0.99")), (54, server)]),
        ("dhcp_bootp.bin", []),
    ]
    for name, options in exchanges:
        with open(os.path.join(out, name), "wb") as f:
            f.write(ask(sock, message(mac, options)))


def checksummed(structure, field):
    structure[field] = (-sum(structure)) & 0xFF
    return structure


def firmware_structures(version):
    """PXENV+ (44 bytes, in 64) and !PXE (88 bytes) at segment 0x9D00, as the simulated PC
    lays them out; version 1.x firmware has no !PXE."""
    pxenv = bytearray(44)
    pxenv[0:6] = b"PXENV+"
    struct.pack_into("<HB", pxenv, 6, version, 44)
    struct.pack_into("<HH", pxenv, 10, 0x0100, 0x9D00)
    if version >= 0x0200:
        struct.pack_into("<HH", pxenv, 40, 0x0040, 0x9D00)
    bang = bytearray(88)
    if version >= 0x0200:
        bang[0:4] = b"!PXE"
        bang[4] = 88
        bang[6] = 1
        struct.pack_into("<HH", bang, 16, 0x0110, 0x9D00)
        checksummed(bang, 5)
    return bytes(checksummed(pxenv, 9)) + bytes(20) + bytes(bang)


def main():
    if sys.argv[1] == "--client":
        client(sys.argv[2], sys.argv[3])
        return 0
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp, netlab.Lab(tmp) as lab:
        lab.start_dnsmasq(OPTIONS)
        subprocess.run(lab.in_client([sys.executable, os.path.abspath(__file__), "--client",
                                      lab.client_if, out]), check=True, timeout=60)
    with open(os.path.join(out, "dhcp_ack.bin"), "rb") as f:
        ack = f.read()
    for name, version in (("pxe_firmware_ack.bin", 0x0201), ("pxe_firmware_v1.bin", 0x0100)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(firmware_structures(version) + ack)
    return 0


if __name__ == "__main__":
    sys.exit(main())
