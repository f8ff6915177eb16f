#!/usr/bin/env python3
"""The Android preview helper's video socket, played from an H.264 Annex B file.

Listens on 127.0.0.1 (prints "port N"), and writes to each connection, in order: the dummy byte,
the 64-byte device name, the codec id, a session packet (width, height), then one configuration
packet for each SPS and PPS pair and one media packet per access unit (Annex B, with its
presentation time and key-frame bit), and closes. --manifest writes what was sent as JSON
({name, codec, session, packets: [{kind, pts, key, payload (hex)}]}) for the reader to compare.
Ends when its standard input closes, or after --connections connections.

With --control FILE the connections come in pairs, as the helper's do: the first of each pair
gets the video, the second is its control socket, whose bytes are appended to FILE. --fps paces
the media packets on a fixed schedule (a late packet does not push back the ones after it);
--hold keeps a video connection open after its last packet until the reader or the writer's
standard input closes it. --times FILE appends one line per media packet as it is written: its
presentation time in microseconds and the wall-clock moment in milliseconds since the epoch.
"""
import argparse, json, socket, struct, sys, threading, time

CODECS = {"h264": b"h264", "h265": b"h265", "av1": b"\x00av1", "vp8": b"\x00vp8", "vp9": b"\x00vp9"}


def nal_units(data):
    """(start, end) of each NAL unit after a 3- or 4-byte start code."""
    starts, i, n = [], 0, len(data)
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append((i, 3)); i += 3
        elif i + 4 <= n and data[i:i + 4] == b"\x00\x00\x00\x01":
            starts.append((i, 4)); i += 4
        else:
            i += 1
    units = []
    for k, (pos, ln) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else n
        if end > pos + ln:
            units.append(data[pos + ln:end])
    return units


def packets(stream, frame_us):
    """(kind, pts, key, payload): "config" for each SPS+PPS, "media" for each access unit."""
    out, sps, frame, prefix, key, index = [], None, [], [], False, 0

    def flush():
        nonlocal frame, prefix, key, index
        if frame:
            payload = b"".join(b"\x00\x00\x00\x01" + u for u in prefix + frame)
            out.append(("media", index * frame_us, key, payload))
            index += 1
        frame, prefix, key = [], [], False

    for u in nal_units(stream):
        t = u[0] & 0x1F
        if t in (1, 5):
            if frame and len(u) > 1 and u[1] & 0x80:
                flush()
            frame.append(u)
            key = key or t == 5
        elif t == 7:
            flush(); sps = u
        elif t == 8:
            flush()
            if sps is not None:
                out.append(("config", 0, False, b"\x00\x00\x00\x01" + sps + b"\x00\x00\x00\x01" + u))
                sps = None
        elif t in (6, 9):
            if frame:
                flush()
            prefix.append(u)
    flush()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--h264", required=True)
    ap.add_argument("--name", default="Pixel 7 Pro")
    ap.add_argument("--codec", default="h264", choices=sorted(CODECS))
    ap.add_argument("--session", default="1080x2400")
    ap.add_argument("--no-dummy", action="store_true")
    ap.add_argument("--manifest")
    ap.add_argument("--connections", type=int, default=0)
    ap.add_argument("--control")
    ap.add_argument("--fps", type=float, default=0)
    ap.add_argument("--hold", action="store_true")
    ap.add_argument("--times")
    args = ap.parse_args()
    stream = open(args.h264, "rb").read()
    width, height = (int(v) for v in args.session.split("x"))
    pkts = packets(stream, 16666)
    body = b"" if args.no_dummy else b"\x00"
    body += args.name.encode("utf-8")[:64].ljust(64, b"\x00") + CODECS[args.codec]
    body += struct.pack(">II", 0x80000000, width) + struct.pack(">I", height)
    pieces = []
    for kind, pts, key, payload in pkts:
        head = (1 << 62) if kind == "config" else (pts | ((1 << 61) if key else 0))
        pieces.append((kind, struct.pack(">QI", head, len(payload)) + payload))
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump({"name": args.name, "codec": args.codec, "session": [width, height],
                       "packets": [{"kind": k, "pts": p, "key": key, "payload": pl.hex()} for k, p, key, pl in pkts]}, f)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print("port %d" % srv.getsockname()[1], flush=True)
    done = threading.Event()
    times = open(args.times, "a") if args.times else None
    threading.Thread(target=lambda: (sys.stdin.read(), done.set(), srv.close()), daemon=True).start()

    def video(conn):
        try:
            if args.fps <= 0 and times is None:
                conn.sendall(body + b"".join(p for _, p in pieces))
            else:
                conn.sendall(body)
                begin, sent = time.monotonic(), 0
                for (kind, piece), (_, pts, _, _) in zip(pieces, pkts):
                    if kind == "media" and args.fps > 0:
                        wait = begin + sent / args.fps - time.monotonic()
                        if wait > 0:
                            time.sleep(wait)
                    if kind == "media" and times is not None:
                        times.write("%d %.3f\n" % (pts, time.time() * 1000))
                        times.flush()
                    conn.sendall(piece)
                    if kind == "media":
                        sent += 1
            if args.hold:
                conn.settimeout(0.2)
                while not done.is_set():
                    try:
                        if conn.recv(4096) == b"":
                            break
                    except socket.timeout:
                        pass
        except OSError:
            pass
        finally:
            conn.close()

    def control(conn):
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                with open(args.control, "ab") as f:
                    f.write(data)
        except OSError:
            pass
        finally:
            conn.close()

    served, threads = 0, []
    while args.connections == 0 or served < args.connections:
        try:
            conn, _ = srv.accept()
        except OSError:
            break
        is_control = args.control is not None and served % 2 == 1
        t = threading.Thread(target=control if is_control else video, args=(conn,), daemon=True)
        t.start()
        threads.append(t)
        served += 1
    if args.connections:
        done.set()
        for t in threads:
            t.join()
    else:
        done.wait()


if __name__ == "__main__":
    main()
