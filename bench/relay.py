#!/usr/bin/python3
"""Puts a user's distance between clients and the update hosts on loopback.

Usage: relay.py --delay-ms D --rate-mbit R --route LISTEN:TARGET [--route ...]

Listens on 127.0.0.1:LISTEN and relays every connection, as plain TCP, to 127.0.0.1:TARGET.
Every byte is held D ms in each direction, and each direction has one line of R bit/s that every
connection of every route shares, as a user's access line is shared by everything the user
fetches. The kernel here has no netem, so this is done in user space: the line is a queue that
sends one chunk at a time at the line's rate, in the order the chunks arrived, and a chunk
reaches the other side D ms after its last byte left the line.

Connections still pay the round trip of TCP's handshake, but not TCP's slow start: a connection
can fill the line from its first round trip on. Each connection holds at most WINDOW bytes per
direction in the relay, as a receive window would, so a client that reads slowly slows its
sender. A rate of 0 leaves the line unlimited (to measure the relay's own ceiling). Stops on
SIGTERM or SIGINT, and when the process that started it ends.
"""

import argparse
import asyncio
import collections
import ctypes
import signal
import sys

CHUNK = 64 * 1024
WINDOW = 4 * 1024 * 1024
# How far ahead of the line a connection's chunks may queue: enough that the latency of waking
# up never leaves the line idle, little enough that connections take turns.
LEAD = 0.010
PR_SET_PDEATHSIG = 1


class Line:
    """One direction of the access line: chunks leave one after the other at its rate."""

    def __init__(self, bits_per_second):
        self.seconds_per_byte = 8.0 / bits_per_second if bits_per_second else 0.0
        self.free_at = 0.0

    def send(self, size, earliest):
        """Queues <size> bytes that arrived at <earliest>; returns when their last byte leaves."""
        start = max(earliest, self.free_at)
        self.free_at = start + size * self.seconds_per_byte
        return self.free_at


class Direction:
    """Carries one direction of one connection over the line and through the delay."""

    def __init__(self, reader, writer, line, delay, earliest):
        self.reader = reader
        self.writer = writer
        self.line = line
        self.delay = delay
        self.earliest = earliest
        self.in_flight = collections.deque()
        self.held = 0
        self.arrived = asyncio.Event()
        self.room = asyncio.Event()

    async def run(self):
        async with asyncio.TaskGroup() as tasks:
            tasks.create_task(self._receive())
            tasks.create_task(self._deliver())

    async def _receive(self):
        loop = asyncio.get_running_loop()
        while True:
            while self.held >= WINDOW:
                self.room.clear()
                await self.room.wait()
            data = await self.reader.read(CHUNK)
            now = loop.time()
            if not data:
                self.in_flight.append((now + self.delay, None))
                self.arrived.set()
                return
            left_line = self.line.send(len(data), max(now, self.earliest))
            self.in_flight.append((left_line + self.delay, data))
            self.held += len(data)
            self.arrived.set()
            if left_line - LEAD > now:
                await asyncio.sleep(left_line - LEAD - now)

    async def _deliver(self):
        loop = asyncio.get_running_loop()
        while True:
            while not self.in_flight:
                self.arrived.clear()
                await self.arrived.wait()
            due, data = self.in_flight.popleft()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if self.writer.can_write_eof():
                    self.writer.write_eof()
                return
            self.writer.write(data)
            await self.writer.drain()
            self.held -= len(data)
            self.room.set()


class Relay:
    def __init__(self, delay, rate):
        self.delay = delay
        self.uplink = Line(rate)
        self.downlink = Line(rate)

    async def connection(self, target, client_reader, client_writer):
        accepted = asyncio.get_running_loop().time()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError as error:
            print("relay.py: cannot connect to 127.0.0.1:%d: %s" % (target, error), file=sys.stderr)
            client_writer.transport.abort()
            return
        # The client's connect to the relay returned at once; over the distance its first bytes
        # would leave only after the handshake's round trip.
        upstream = Direction(client_reader, server_writer, self.uplink, self.delay,
                             accepted + 2 * self.delay)
        downstream = Direction(server_reader, client_writer, self.downlink, self.delay, accepted)
        try:
            async with asyncio.TaskGroup() as tasks:
                tasks.create_task(upstream.run())
                tasks.create_task(downstream.run())
        except* OSError:
            # A reset on either side ends the connection on both, as it would end to end.
            pass
        finally:
            server_writer.transport.abort()
            client_writer.transport.abort()


def route(text):
    listen, _, target = text.partition(":")
    try:
        return int(listen), int(target)
    except ValueError:
        raise argparse.ArgumentTypeError("a route is LISTEN:TARGET, two port numbers: %r" % text)


async def serve(args):
    relay = Relay(args.delay_ms / 1000.0, args.rate_mbit * 1e6)
    servers = []
    for listen, target in args.route:
        def accept(reader, writer, target=target):
            return relay.connection(target, reader, writer)
        servers.append(await asyncio.start_server(accept, "127.0.0.1", listen, backlog=128))
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay-ms", type=float, required=True, help="one-way delay of every byte")
    parser.add_argument("--rate-mbit", type=float, required=True,
                        help="rate of the line in each direction, Mbit/s (0: unlimited)")
    parser.add_argument("--route", type=route, action="append", required=True,
                        help="LISTEN:TARGET, ports on 127.0.0.1 (repeatable)")
    args = parser.parse_args()
    # Ends with the benchmark that started it, however that ends.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
