#!/usr/bin/env python3
"""fault-relay.py PORT_FILE TARGET_PORT: a TCP relay on loopback between programs and their
MariaDB server, for the fault test, which makes the database go away for a moment.

It listens on a free loopback port, written to PORT_FILE, and passes every connection on to
127.0.0.1:TARGET_PORT. SIGUSR1: new connections are refused (reset at once); SIGHUP: the same,
and every open connection is dropped too; SIGWINCH: every connection, open or new, stays up but
passes no byte (a link that went quiet); SIGUSR2: connections are relayed again.
"""
import asyncio
import os
import signal
import socket
import struct
import sys

state = {"refusing": False}
links = set()
flowing = asyncio.Event()


def reset(writer):
    """Closes a connection with a reset, as a refusing or crashing host would."""
    try:
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.transport.abort()
    except OSError:
        pass


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await flowing.wait()
            writer.write(data)
            await writer.drain()
    except (OSError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def relay(client_reader, client_writer, target):
    if state["refusing"]:
        reset(client_writer)
        return
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        reset(client_writer)
        return
    link = (client_writer, server_writer)
    links.add(link)
    try:
        await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer))
    finally:
        links.discard(link)


def refuse(drop):
    state["refusing"] = True
    if drop:
        for client_writer, server_writer in list(links):
            reset(client_writer)
            reset(server_writer)


def accept():
    state["refusing"] = False
    flowing.set()


def freeze():
    flowing.clear()


async def main(port_file, target):
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, target), "127.0.0.1", 0, reuse_address=True)
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGUSR1, refuse, False)
    loop.add_signal_handler(signal.SIGHUP, refuse, True)
    loop.add_signal_handler(signal.SIGUSR2, accept)
    loop.add_signal_handler(signal.SIGWINCH, freeze)
    flowing.set()
    with open(port_file + ".tmp", "w", encoding="ascii") as f:
        f.write("%d\n" % server.sockets[0].getsockname()[1])
    os.replace(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: fault-relay.py PORT_FILE TARGET_PORT")
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))
