#!/usr/bin/env python3
"""A TCP proxy on loopback that adds latency, for crawl benchmarks where the kernel's netem is not
available: every burst of bytes is handed on 25 ms after it arrived, in each direction, and the first
bytes a client sends on a connection a further 50 ms later (the connection's set-up round trip), so
a request on a new connection costs 100 ms. Bursts are
pipelined, as on a real line: a delay line, not a throttle.

    delay_proxy.py TARGET_PORT [--port N] [--burst-ms 25] [--first-ms 50]

Forwards 127.0.0.1:N (a free port unless given) to 127.0.0.1:TARGET_PORT and prints the port it
listens on as its first line. Runs until killed. Only the Python standard library is used.
"""
import argparse
import asyncio
import time


async def pipe(reader, writer, burst, first):
    """Copies reader to writer, each chunk handed on `burst` seconds after it came (`first` more for
    the first), keeping the order; a writer task drains a queue of (due time, bytes)."""
    queue = asyncio.Queue()

    async def hand_on():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    sender = asyncio.ensure_future(hand_on())
    extra = first
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await queue.put((time.monotonic() + burst + extra, data))
            extra = 0.0
    except (ConnectionError, OSError):
        pass
    await queue.put((time.monotonic() + burst, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("target", type=int)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--burst-ms", type=float, default=25)
    parser.add_argument("--first-ms", type=float, default=50)
    options = parser.parse_args()
    burst = options.burst_ms / 1000
    first = options.first_ms / 1000

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", options.target)
        except OSError:
            client_writer.close()
            return
        # The connection's set-up round trip shows once, before the first request arrives.
        await asyncio.gather(pipe(client_reader, server_writer, burst, first),
                             pipe(server_reader, client_writer, burst, 0.0))
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", options.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
