#!/usr/bin/python3
"""The update benchmark's anchor: what standard tools need for the launcher's work.

Usage: anchor.py <plan.json> <output folder>

The plan (written by run.py from the published tree) names the host, the CA, the meta-information
paths and, for every file, its served streams, whether it is compressed, and its digests. One curl
process fetches every served stream to disk, one request at a time over one HTTP/1.1 connection;
then, one file after the other, the served stream is digested with Keccak-512, a compressed stream
is expanded (4-byte big-endian length, then a zlib stream) and the final file digested, a stream in
parts is joined. Exits 1 when a digest does not match or curl used more than one connection, so a
broken pipeline cannot pass for a fast one.
"""

import json
import os
import subprocess
import sys
import zlib

from Cryptodome.Hash import keccak

CHUNK = 1024 * 1024


def keccak512():
    return keccak.new(digest_bits=512)


def served_streams(plan):
    """The paths of everything the plan fetches, in the launcher's order."""
    return list(plan["meta"]) + [name for entry in plan["files"] for name in entry["served"]]


def fetch(plan, served_dir, parallel=0):
    """Fetches every served stream with one curl process into <served_dir>: one request at a time
    over HTTP/1.1, as the launcher asks today, or <parallel> requests at a time, over HTTP/2
    where the host offers it. Returns the number of connections."""
    config = os.path.join(served_dir, "curl.config")
    with open(config, "w") as f:
        for path in served_streams(plan):
            f.write('url = "%s%s"\noutput = "%s%s"\n' % (plan["base"], path, served_dir, path))
    # --silent alone leaves the progress meter of --parallel on.
    protocol = (["--parallel", "--parallel-max", str(parallel), "--http2", "--no-progress-meter"]
                if parallel else ["--http1.1"])
    result = subprocess.run(
        ["curl", "--fail", "--silent", "--show-error", "--create-dirs", "--cacert", plan["cacert"],
         "--write-out", "%{num_connects}\\n", "--config", config] + protocol,
        stdout=subprocess.PIPE, check=True)
    return sum(int(line) for line in result.stdout.split())


def stream_chunks(paths):
    for path in paths:
        with open(path, "rb") as f:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                yield chunk


def finish(entry, served_dir, final_dir):
    """Digests, expands and joins one file; returns an error text or None."""
    parts = [served_dir + name for name in entry["served"]]
    final = os.path.join(final_dir, entry["path"].lstrip("/"))
    served_digest = keccak512()
    if not entry["compressed"]:
        if len(parts) == 1:
            for chunk in stream_chunks(parts):
                served_digest.update(chunk)
        else:
            os.makedirs(os.path.dirname(final), exist_ok=True)
            with open(final, "wb") as out:
                for chunk in stream_chunks(parts):
                    served_digest.update(chunk)
                    out.write(chunk)
        if served_digest.hexdigest() != entry["hash"]:
            return "digest of %s does not match" % entry["path"]
        return None

    final_digest = keccak512()
    expander = zlib.decompressobj()
    header = b""
    expanded = 0
    os.makedirs(os.path.dirname(final), exist_ok=True)
    with open(final, "wb") as out:
        for chunk in stream_chunks(parts):
            served_digest.update(chunk)
            if len(header) < 4:
                take = 4 - len(header)
                header += chunk[:take]
                chunk = chunk[take:]
            data = expander.decompress(chunk)
            final_digest.update(data)
            out.write(data)
            expanded += len(data)
        data = expander.flush()
        final_digest.update(data)
        out.write(data)
        expanded += len(data)
    if served_digest.hexdigest() != entry["compressedHash"]:
        return "digest of the compressed stream of %s does not match" % entry["path"]
    if not expander.eof or int.from_bytes(header, "big") != expanded:
        return "compressed stream of %s is incomplete" % entry["path"]
    if final_digest.hexdigest() != entry["hash"]:
        return "digest of the expanded %s does not match" % entry["path"]
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: anchor.py <plan.json> <output folder>")
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    served_dir = os.path.join(sys.argv[2], "served")
    final_dir = os.path.join(sys.argv[2], "final")
    os.makedirs(served_dir)
    connections = fetch(plan, served_dir)
    if connections != 1:
        sys.exit("anchor.py: curl opened %d connections instead of one" % connections)
    for entry in plan["files"]:
        error = finish(entry, served_dir, final_dir)
        if error:
            sys.exit("anchor.py: " + error)


if __name__ == "__main__":
    main()
