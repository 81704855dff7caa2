"""ONC RPC over UDP for the tests' own clients and servers: XDR packing, one call and its reply
datagram, and the header of a reply."""
import socket
import struct

PMAP, MOUNT, NFS = 100000, 100005, 100003


def words(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def hyper(value):
    return struct.pack(">Q", value)


def opaque(data):
    if isinstance(data, str):
        data = data.encode()
    return words(len(data)) + data + b"\0" * (-len(data) % 4)


def call_header(xid, program, version, procedure):
    # AUTH_UNIX as root with no machine name, AUTH_NULL verifier.
    return words(xid, 0, 2, program, version, procedure, 1, 20, 0, 0, 0, 0, 0, 0, 0)


def reply_header(xid):
    """An accepted, successful reply's 24 bytes."""
    return words(xid, 1, 0, 0, 0, 0)


class Client:
    """Calls on one server over one UDP socket; every reply is kept whole in `replies` under the
    name the call was given."""

    def __init__(self, server, timeout=2.0):
        self.server = server
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(timeout)
        self.xid = 0x5eed0000
        self.ports = {PMAP: 111}
        self.replies = {}

    def call(self, name, program, version, procedure, arguments):
        """The result (after the 24-byte header) of a successful call."""
        self.xid += 1
        port = self.port(program, version)
        self.sock.sendto(call_header(self.xid, program, version, procedure) + arguments,
                         (self.server, port))
        while True:
            reply, _ = self.sock.recvfrom(65536)
            if struct.unpack(">I", reply[:4])[0] == self.xid:
                break
        if name:
            self.replies[name] = reply
        if reply[8:12] != words(0) or reply[20:24] != words(0):
            raise RuntimeError(f"{name}: call not accepted: {reply[:24].hex()}")
        return reply[24:]

    def port(self, program, version):
        if program not in self.ports:
            result = self.call("getport-%d" % program, PMAP, 2, 3, words(program, version, 17, 0))
            self.ports[program] = struct.unpack(">I", result[:4])[0]
        return self.ports[program]
