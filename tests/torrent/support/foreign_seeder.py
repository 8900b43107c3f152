#!/usr/bin/env python3
"""A BitTorrent seeder over the plain wire protocol, written without
libtorrent, that behaves like peers found in real swarms rather than like a
well-mannered libtorrent peer:

- a cancelled request is dropped without a word, even when the fast
  extension was agreed (which asks for a reject);
- requests are answered after a delay (--delay-ms), so there is a queue of
  them for cancels to hit;
- optionally it chokes and unchokes often (--choke-every-ms, --choke-for-ms),
  dropping every queued request silently at each choke;
- optionally it unchokes like rtorrent and transmission (--choke-round-ms):
  not at the handshake, but when the peer says it is interested. A peer
  that turned interested only later than --prompt-interest-ms after the
  handshake, or that it choked before (for saying not interested, say), is
  served only at its next choke round, which comes --choke-round-ms later;
- optionally it serves requests far from the last one slowly at first
  (--far-pulse-ms): a request more than --far-pieces pieces away from the
  one before starts a spell of --far-spell-ms in which requests are
  answered only at pulses every --far-pulse-ms, as a client that reads
  ahead from disk and sends on a timer does.

It seeds one file, serves the metadata (ut_metadata) so magnet links
resolve, and listens on 127.0.0.1 over TCP only: datagrams to its port (a
uTP attempt) go unanswered, as behind a firewall, and are counted
("datagrams", and "datagrams_first" for those that came before the first
TCP connection). It writes
"PORT INFOHASH\n" on standard output once it listens. It stops when its
standard input closes (the parent went away) or on SIGTERM. With --stats
FILE it keeps a line of counters there ("requests N served N cancels N
dropped N chokes N connections N"), rewritten every half second.
"""

import argparse
import hashlib
import os
import random
import select
import signal
import socket
import struct
import sys
import threading
import time

BLOCK = 16 * 1024

CHOKE, UNCHOKE, INTERESTED, NOT_INTERESTED, HAVE, BITFIELD, REQUEST, PIECE, CANCEL = range(9)
HAVE_ALL, HAVE_NONE, REJECT = 0x0E, 0x0F, 0x10
EXTENDED = 20
OUR_UT_METADATA = 3


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


def bdecode(data, i=0):
    """Returns (value, next index)."""
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c == b"l":
        i += 1
        out = []
        while data[i:i + 1] != b"e":
            v, i = bdecode(data, i)
            out.append(v)
        return out, i + 1
    if c == b"d":
        i += 1
        out = {}
        while data[i:i + 1] != b"e":
            k, i = bdecode(data, i)
            v, i = bdecode(data, i)
            out[k] = v
        return out, i + 1
    colon = data.index(b":", i)
    n = int(data[i:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.c = dict(requests=0, served=0, cancels=0, dropped=0, chokes=0, connections=0, round_unchokes=0,
                      far_jumps=0, datagrams=0, datagrams_first=0)

    def datagram(self):
        with self.lock:
            self.c["datagrams"] += 1
            if self.c["connections"] == 0:
                self.c["datagrams_first"] += 1

    def add(self, key, n=1):
        with self.lock:
            self.c[key] += n

    def line(self):
        with self.lock:
            return " ".join("%s %d" % kv for kv in self.c.items())


class Torrent:
    def __init__(self, path, piece_length):
        self.path = path
        self.length = os.path.getsize(path)
        self.piece_length = piece_length
        hashes = []
        with open(path, "rb") as f:
            while True:
                chunk = f.read(piece_length)
                if not chunk:
                    break
                hashes.append(hashlib.sha1(chunk).digest())
        self.num_pieces = len(hashes)
        info = {"length": self.length, "name": os.path.basename(path), "piece length": piece_length,
                "pieces": b"".join(hashes)}
        self.info = bencode(info)
        self.info_hash = hashlib.sha1(self.info).digest()
        self.fd = os.open(path, os.O_RDONLY)

    def bitfield(self):
        bits = bytearray((self.num_pieces + 7) // 8)
        for p in range(self.num_pieces):
            bits[p // 8] |= 0x80 >> (p % 8)
        return bytes(bits)


class Peer(threading.Thread):
    def __init__(self, sock, torrent, opts, stats):
        super().__init__(daemon=True)
        self.sock = sock
        self.t = torrent
        self.opts = opts
        self.stats = stats
        self.inbuf = bytearray()
        self.queue = []  # [(due time, piece, begin, length)]
        self.choked = True
        self.fast = False
        self.their_ut_metadata = None
        self.next_choke = None
        self.unchoke_at = None
        self.last_sent = time.monotonic()
        self.connected_at = time.monotonic()
        self.interested = False
        self.turned_away = False  # choked once: served again only at a round
        self.last_piece = None
        self.spell_start = None

    def send(self, data):
        self.sock.sendall(data)
        self.last_sent = time.monotonic()

    def message(self, msg_id, payload=b""):
        self.send(struct.pack(">IB", 1 + len(payload), msg_id) + payload)

    def recv_exact(self, n):
        while len(self.inbuf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed")
            self.inbuf += data
        out = bytes(self.inbuf[:n])
        del self.inbuf[:n]
        return out

    def handshake(self):
        hs = self.recv_exact(68)
        if hs[0] != 19 or hs[1:20] != b"BitTorrent protocol" or hs[28:48] != self.t.info_hash:
            raise ConnectionError("bad handshake")
        reserved = bytearray(8)
        reserved[5] |= 0x10  # extension protocol
        if self.opts.fast:
            reserved[7] |= 0x04
        self.fast = self.opts.fast and bool(hs[27] & 0x04)
        peer_id = b"-PY0001-" + bytes(random.getrandbits(8) for _ in range(12))
        self.send(b"\x13BitTorrent protocol" + bytes(reserved) + self.t.info_hash + peer_id)
        if hs[25] & 0x10:
            ext = {"m": {"ut_metadata": OUR_UT_METADATA}, "metadata_size": len(self.t.info), "v": "pyseed 1.0",
                   "reqq": 250}
            self.message(EXTENDED, b"\x00" + bencode(ext))
        if self.fast:
            self.message(HAVE_ALL)
        else:
            self.message(BITFIELD, self.t.bitfield())
        if self.opts.choke_round_ms <= 0:
            self.unchoke()

    def unchoke(self):
        self.choked = False
        self.unchoke_at = None
        self.message(UNCHOKE)
        if self.opts.choke_every_ms > 0:
            self.next_choke = time.monotonic() + self.opts.choke_every_ms / 1000.0

    def choke(self):
        self.turned_away = True
        self.choked = True
        self.stats.add("chokes")
        # Every queued request is forgotten; no reject, fast extension or not.
        self.stats.add("dropped", len(self.queue))
        self.queue.clear()
        self.message(CHOKE)
        self.next_choke = None
        self.unchoke_at = time.monotonic() + self.opts.choke_for_ms / 1000.0

    def on_interest(self, interested):
        self.interested = interested
        if self.opts.choke_round_ms <= 0:
            return
        now = time.monotonic()
        if not interested:
            self.unchoke_at = None
            if not self.choked:
                self.choke()
                self.unchoke_at = None
            return
        if not self.choked or self.unchoke_at is not None:
            return
        prompt = now - self.connected_at <= self.opts.prompt_interest_ms / 1000.0
        if prompt and not self.turned_away:
            self.unchoke()
        else:
            self.unchoke_at = now + self.opts.choke_round_ms / 1000.0
            self.stats.add("round_unchokes")

    def due_time(self, piece):
        now = time.monotonic()
        due = now + self.opts.delay_ms / 1000.0
        if self.opts.far_pulse_ms > 0:
            if self.last_piece is not None and abs(piece - self.last_piece) > self.opts.far_pieces:
                self.spell_start = now
                self.stats.add("far_jumps")
            if self.spell_start is not None and now - self.spell_start < self.opts.far_spell_ms / 1000.0:
                pulse = self.opts.far_pulse_ms / 1000.0
                due = max(due, self.spell_start + pulse * (int((now - self.spell_start) / pulse) + 1))
        self.last_piece = piece
        return due

    def on_message(self, msg_id, payload):
        if msg_id == INTERESTED:
            self.on_interest(True)
        elif msg_id == NOT_INTERESTED:
            self.on_interest(False)
        elif msg_id == REQUEST and len(payload) == 12:
            piece, begin, length = struct.unpack(">III", payload)
            self.stats.add("requests")
            if self.choked or length > 128 * 1024 or piece >= self.t.num_pieces:
                return  # ignored without a reject
            self.queue.append((self.due_time(piece), piece, begin, length))
            self.queue.sort()
        elif msg_id == CANCEL and len(payload) == 12:
            piece, begin, length = struct.unpack(">III", payload)
            self.stats.add("cancels")
            for i, q in enumerate(self.queue):
                if q[1:] == (piece, begin, length):
                    del self.queue[i]
                    self.stats.add("dropped")
                    break
        elif msg_id == EXTENDED and payload:
            self.on_extended(payload[0], payload[1:])

    def on_extended(self, ext_id, body):
        if ext_id == 0:
            try:
                d, _ = bdecode(body)
                self.their_ut_metadata = d.get(b"m", {}).get(b"ut_metadata")
            except (ValueError, IndexError, AttributeError):
                pass
            return
        if ext_id != OUR_UT_METADATA or not self.their_ut_metadata:
            return
        d, _ = bdecode(body)
        if d.get(b"msg_type") != 0:
            return
        piece = d.get(b"piece", 0)
        start = piece * BLOCK
        if start >= len(self.t.info):
            reply = bencode({"msg_type": 2, "piece": piece})
        else:
            reply = bencode({"msg_type": 1, "piece": piece, "total_size": len(self.t.info)}) + \
                self.t.info[start:start + BLOCK]
        self.message(EXTENDED, bytes([self.their_ut_metadata]) + reply)

    def parse_input(self):
        while len(self.inbuf) >= 4:
            n = struct.unpack(">I", self.inbuf[:4])[0]
            if len(self.inbuf) < 4 + n:
                return
            msg = bytes(self.inbuf[4:4 + n])
            del self.inbuf[:4 + n]
            if n > 0:
                self.on_message(msg[0], msg[1:])

    def serve_due(self):
        now = time.monotonic()
        sent = 0
        while self.queue and self.queue[0][0] <= now and sent < 16:
            _, piece, begin, length = self.queue.pop(0)
            offset = piece * self.t.piece_length + begin
            data = os.pread(self.t.fd, length, offset)
            self.send(struct.pack(">IBII", 9 + len(data), PIECE, piece, begin) + data)
            self.stats.add("served")
            sent += 1

    def run(self):
        self.stats.add("connections")
        try:
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.handshake()
            while True:
                now = time.monotonic()
                if self.next_choke is not None and now >= self.next_choke:
                    self.choke()
                if self.unchoke_at is not None and now >= self.unchoke_at:
                    if self.opts.choke_round_ms <= 0 or self.interested:
                        self.unchoke()
                    else:
                        self.unchoke_at = None
                if now - self.last_sent > 30:
                    self.send(b"\x00\x00\x00\x00")  # keep-alive: the connection looks healthy
                wake = [now + 1.0]
                if self.queue:
                    wake.append(self.queue[0][0])
                if self.next_choke is not None:
                    wake.append(self.next_choke)
                if self.unchoke_at is not None:
                    wake.append(self.unchoke_at)
                timeout = max(0.0, min(wake) - time.monotonic())
                readable, _, _ = select.select([self.sock], [], [], timeout)
                if readable:
                    data = self.sock.recv(262144)
                    if not data:
                        return
                    self.inbuf += data
                    self.parse_input()
                self.serve_due()
        except (OSError, ConnectionError, ValueError):
            return
        finally:
            self.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--piece-length", type=int, default=256 * 1024)
    ap.add_argument("--fast", action="store_true", help="advertise the fast extension (and still never reject)")
    ap.add_argument("--delay-ms", type=float, default=20.0, help="time a request waits before it is served")
    ap.add_argument("--choke-every-ms", type=float, default=0.0, help="choke this long after each unchoke")
    ap.add_argument("--choke-for-ms", type=float, default=300.0, help="stay choked this long")
    ap.add_argument("--choke-round-ms", type=float, default=0.0,
                    help="unchoke on interest; a peer interested late or choked before waits this long for its round")
    ap.add_argument("--prompt-interest-ms", type=float, default=2000.0,
                    help="interest this soon after the handshake counts as interest from the start")
    ap.add_argument("--far-pulse-ms", type=float, default=0.0, help="pulse of the slow spell after a far request")
    ap.add_argument("--far-pieces", type=int, default=8, help="how far a request must be to start a slow spell")
    ap.add_argument("--far-spell-ms", type=float, default=3000.0, help="length of a slow spell")
    ap.add_argument("--stats", help="file for the counters")
    opts = ap.parse_args()

    torrent = Torrent(opts.file, opts.piece_length)
    stats = Stats()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    unanswered = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    unanswered.bind(("127.0.0.1", listener.getsockname()[1]))
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    def write_stats():
        while True:
            if opts.stats:
                tmp = opts.stats + ".tmp"
                try:
                    with open(tmp, "w") as f:
                        f.write(stats.line() + "\n")
                    os.replace(tmp, opts.stats)
                except OSError:
                    pass
            time.sleep(0.5)

    def watch_stdin():
        # The parent holds our standard input; when it ends, so do we.
        while os.read(0, 4096):
            pass
        os._exit(0)

    def drop_datagrams():
        while True:
            unanswered.recv(65536)
            stats.datagram()

    threading.Thread(target=write_stats, daemon=True).start()
    threading.Thread(target=drop_datagrams, daemon=True).start()
    threading.Thread(target=watch_stdin, daemon=True).start()
    sys.stdout.write("%d %s\n" % (listener.getsockname()[1], torrent.info_hash.hex()))
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        Peer(conn, torrent, opts, stats).start()


if __name__ == "__main__":
    main()
