#!/usr/bin/env python3
"""A small network for one test: a client namespace, where the hosted loader runs with the PXE
firmware on interface `lab.client_if`, and a server namespace joined to it by a veth pair, where
servers run (dnsmasq for DHCP, bootpd for plain BOOTP; others are added by start()). Names are unique per lab, so
tests run in parallel; everything is removed when the lab closes, and labs whose process died
are removed by the next one.

    with Lab(tmpdir) as lab:
        lab.start_dnsmasq(["dhcp-option-force=17,10.77.0.1:/export"])
        subprocess.run(lab.in_client(["build/loader", "--pxe", lab.client_if]))
        log = lab.server_log()

As a program: `netlab.py run TMPDIR [--dnsmasq LINE]... [--nfs DIR] [--serve COMMAND] -- COMMAND...`
runs COMMAND in the
client namespace (${NETIF} in its words is the client's interface) and prints the server's log
on standard error afterwards.
"""
import argparse
import hashlib
import os
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

# Labs are named after the tree they come from, so that a run reaps only its own tree's.
PREFIX = "ldrnet" + hashlib.sha1(os.path.dirname(os.path.abspath(__file__)).encode()).hexdigest()[:6]
SUBNET = "10.77.0"
SERVER_ADDRESS = SUBNET + ".1"
CLIENT_ADDRESS = SUBNET + ".15"
OTHER_SERVER_ADDRESS = SUBNET + ".9"
CLIENT_MAC = "52:54:00:4c:44:52"
START_TIMEOUT = 10
GANESHA_PLUGINS = "/usr/lib/x86_64-linux-gnu/ganesha"
GANESHA_CONF = """
NFS_CORE_PARAM {{
    Protocols = 3;
    Enable_NLM = false;
    Enable_RQUOTA = false;
    Plugins_Dir = {plugins};
}}
NFSV4 {{
    Graceless = true;
    RecoveryRoot = {state}/recovery;
}}
EXPORT {{
    Export_Id = 1;
    Path = {export};
    Pseudo = {export};
    Protocols = 3;
    Transports = UDP, TCP;
    Access_Type = RO;
    Squash = No_Root_Squash;
    PrivilegedPort = false;
    SecType = sys;
    FSAL {{
        Name = VFS;
    }}
}}
LOG {{
    Default_Log_Level = EVENT;
}}
"""


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def reap_stale():
    """Removes the namespaces of labs whose process has gone (killed before it could clean
    up), and ends what still runs in them."""
    listing = ip("netns", "list", check=False).stdout
    for ns, pid in re.findall(rf"^({PREFIX}-(\d+)-\d+-[cs])\b", listing, re.M):
        if os.path.exists(f"/proc/{pid}"):
            continue
        for left in ip("netns", "pids", ns, check=False).stdout.split():
            try:
                os.kill(int(left), signal.SIGKILL)
            except ProcessLookupError:
                pass
        ip("netns", "delete", ns, check=False)


def _terminated(signum, frame):
    # A test runner's SIGTERM unwinds the labs like any failure, so they clean up.
    raise SystemExit(128 + signum)


class Lab:
    counter = 0

    def __init__(self, tmp, tap=False):
        """With `tap`, the client side is a bridge with a tap device (`lab.tap`) for a virtual
        machine whose network card has the client's address, in place of the interface."""
        Lab.counter += 1
        self.tmp = tmp
        tag = f"{os.getpid()}-{Lab.counter}"
        self.client_ns = f"{PREFIX}-{tag}-c"
        self.server_ns = f"{PREFIX}-{tag}-s"
        # Interface names have at most 15 characters; the namespaces keep them apart.
        self.client_if = "ldrc0"
        self.server_if = "ldrs0"
        self.server_address = SERVER_ADDRESS
        self.client_address = CLIENT_ADDRESS
        self.client_mac = CLIENT_MAC
        self.tap = "ldrt0" if tap else None
        self.processes = []

    def __enter__(self):
        reap_stale()
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGTERM, _terminated)
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make(self):
        ip("netns", "add", self.client_ns)
        ip("netns", "add", self.server_ns)
        # The virtual machine behind a tap has the client's hardware address itself.
        address = [] if self.tap else ["address", self.client_mac]
        ip("link", "add", self.client_if, "netns", self.client_ns, *address,
           "type", "veth", "peer", "name", self.server_if, "netns", self.server_ns)
        for ns, dev, address in ((self.client_ns, self.client_if, self.client_address),
                                 (self.server_ns, self.server_if, self.server_address)):
            ip("-n", ns, "link", "set", "lo", "up")
            if not (self.tap and ns == self.client_ns):
                ip("-n", ns, "addr", "add", address + "/24", "dev", dev)
            ip("-n", ns, "link", "set", dev, "up")
        if self.tap:
            ip("-n", self.client_ns, "link", "add", "ldrb0", "type", "bridge")
            ip("-n", self.client_ns, "tuntap", "add", "dev", self.tap, "mode", "tap")
            for dev in (self.client_if, self.tap):
                ip("-n", self.client_ns, "link", "set", dev, "master", "ldrb0")
            for dev in ("ldrb0", self.tap):
                ip("-n", self.client_ns, "link", "set", dev, "up")
        # A second server address, for a root path that names another server than BOOTP's; on
        # an interface of its own, so that servers asking for their interface's address on the
        # client's network get the first.
        ip("-n", self.server_ns, "link", "add", "ldrs1", "type", "veth", "peer", "name", "ldrs2")
        ip("-n", self.server_ns, "addr", "add", OTHER_SERVER_ADDRESS + "/32", "dev", "ldrs1")
        ip("-n", self.server_ns, "link", "set", "ldrs1", "up")

    def in_client(self, argv):
        return ["ip", "netns", "exec", self.client_ns, *argv]

    def in_server(self, argv):
        return ["ip", "netns", "exec", self.server_ns, *argv]

    def start(self, argv, ready=None, log=None, **popen):
        """Starts a server in the server namespace; `ready()` is polled until it holds."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        proc = subprocess.Popen(self.in_server(argv), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True, **popen)
        self.processes.append(proc)
        deadline = time.time() + START_TIMEOUT
        while ready is not None and not ready():
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError(f"{argv[0]} did not start: status {proc.poll()}"
                                   + (f"\n{open(log).read()}" if log else ""))
            time.sleep(0.02)
        return proc

    @property
    def dnsmasq_log_path(self):
        return os.path.join(self.tmp, "dnsmasq.log")

    def start_dnsmasq(self, lines=(), name=None, knows_client=True):
        """dnsmasq on the server side, answering the client with its fixed address (unless
        `knows_client` is false: then `lines` must give it a range), with the extra
        configuration `lines` (dnsmasq.conf syntax). `name` tells several apart."""
        name = name or "dnsmasq"
        conf = os.path.join(self.tmp, name + ".conf")
        log = os.path.join(self.tmp, name + ".log")
        base = [
            "port=0",
            f"interface={self.server_if}",
            "bind-interfaces",
            "dhcp-broadcast",
            "bootp-dynamic",
            "no-ping",
            "log-dhcp",
            f"log-facility={log}",
            f"dhcp-leasefile={os.path.join(self.tmp, name + '.leases')}",
            f"pid-file={os.path.join(self.tmp, name + '.pid')}",
            "user=root",
        ]
        if knows_client:
            base += [f"dhcp-range={SUBNET}.100,{SUBNET}.200,255.255.255.0",
                     f"dhcp-host={self.client_mac},{self.client_address}"]
        with open(conf, "w", encoding="utf-8") as f:
            f.write("\n".join(base + list(lines)) + "\n")
        self.start(["dnsmasq", "--keep-in-foreground", f"--conf-file={conf}"],
                   ready=lambda: os.path.exists(log) and "DHCP, IP range" in open(log).read())
        return log

    @property
    def nfs_log_path(self):
        return os.path.join(self.tmp, "ganesha.log")

    def start_nfs(self, export):
        """rpcbind and nfs-ganesha on the server side, exporting the directory `export` read-only
        over NFSv3 (UDP and TCP) without squashing root and from any client port. They share a
        /run of their own, so that several labs run at once."""
        state = os.path.join(self.tmp, "ganesha")
        os.makedirs(state, exist_ok=True)
        conf = os.path.join(state, "ganesha.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(GANESHA_CONF.format(export=os.path.abspath(export), state=state,
                                        plugins=GANESHA_PLUGINS))
        script = ("mount -t tmpfs tmpfs /run && mkdir /run/rpcbind && { rpcbind -f -w & } && "
                  "for i in $(seq 100); do [ -S /run/rpcbind.sock ] && break; sleep 0.05; done && "
                  f"exec ganesha.nfsd -F -f {conf} -L {self.nfs_log_path} -p {state}/pid")

        def registered():
            out = subprocess.run(self.in_server(["rpcinfo", "-p", "127.0.0.1"]),
                                 capture_output=True, text=True).stdout
            return all(re.search(rf"^\s*{program}\s+3\s+udp\s", out, re.M)
                       for program in (100003, 100005))
        self.start(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                   ready=registered, log=self.nfs_log_path)

    def start_serving(self, argv):
        """A server of the test's own on the server side; ready once it has made the file that
        ${READY} in its words names."""
        ready = os.path.join(self.tmp, "server.ready")
        if os.path.exists(ready):
            os.remove(ready)
        self.start([a.replace("${READY}", ready) for a in argv],
                   ready=lambda: os.path.exists(ready), log=os.path.join(self.tmp, "server.log"))

    def start_bootpd(self, tags=""):
        """A plain BOOTP server (bootpd, answering in the CMU vendor format, so with no DHCP
        message type) that knows the client, with bootptab `tags` added to its entry."""
        table = os.path.join(self.tmp, "bootptab")
        log = os.path.join(self.tmp, "bootpd.log")
        mac = self.client_mac.replace(":", "")
        # The server address is named (sa): bootpd would take the lab's second one.
        with open(table, "w", encoding="utf-8") as f:
            f.write(f"client:vm=cmu:ht=1:ha={mac}:ip={self.client_address}:"
                    f"sm=255.255.255.0:sa={self.server_address}:{tags}\n")
        self.start(["bootpd", "-s", "-d", "4", table, os.path.join(self.tmp, "bootpd.dump")],
                   log=log, ready=lambda: "read 1 entries" in open(log).read())
        return log

    def server_log(self, name="dnsmasq"):
        path = os.path.join(self.tmp, name + ".log")
        return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""

    def close(self):
        for proc in reversed(self.processes):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                    proc.wait(5)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        self.processes = []
        for ns in (self.client_ns, self.server_ns):
            ip("netns", "delete", ns, check=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["run"])
    ap.add_argument("tmp")
    ap.add_argument("--dnsmasq", action="append", default=[])
    ap.add_argument("--nfs", metavar="DIR", help="export DIR with rpcbind and nfs-ganesha")
    ap.add_argument("--serve", metavar="COMMAND",
                    help="run COMMAND on the server side, ready once it made the file ${READY}")
    words = sys.argv[1:]
    cut = words.index("--") if "--" in words else len(words)
    args = ap.parse_args(words[:cut])
    argv = words[cut + 1:]
    with Lab(args.tmp) as lab:
        lab.start_dnsmasq(args.dnsmasq)
        if args.nfs:
            lab.start_nfs(args.nfs)
        if args.serve:
            lab.start_serving(shlex.split(args.serve))
        argv = [a.replace("${NETIF}", lab.client_if) for a in argv]
        status = subprocess.run(lab.in_client(argv)).returncode
        sys.stderr.write(lab.server_log())
    return status


if __name__ == "__main__":
    sys.exit(main())
