#!/usr/bin/python3
"""A scripted IMAP peer on 127.0.0.1 for the client's failure paths.

Usage: imap_peer.py MODE RECORD_FILE

Prints its port on the first line of standard output and serves one
connection after the other until its standard input closes. Every line a
client sends is appended to RECORD_FILE (flushed) before the answer goes out,
so a test that has its answer can read what was sent.

Modes:
  no-tls         no STARTTLS offered; LOGIN, LIST, SELECT, SEARCH, FETCH work
                 (a SEARCH with a CHARSET is refused with BADCHARSET)
  logindisabled  no STARTTLS, and LOGINDISABLED
  big-literal    FETCH announces a literal of 32 MB + 1 and sends nothing more
  malformed      FETCH answers an envelope whose list never closes
"""
import socket
import sys
import threading

MODE = sys.argv[1]
RECORD = sys.argv[2]


def record(line):
    with open(RECORD, "ab") as f:
        f.write(line + b"\n")
        f.flush()


def capabilities():
    caps = b"IMAP4rev1 AUTH=PLAIN"
    if MODE == "logindisabled":
        caps += b" LOGINDISABLED"
    return caps


def serve(conn):
    f = conn.makefile("rb")
    send = conn.sendall
    send(b"* OK [CAPABILITY " + capabilities() + b"] peer ready\r\n")
    while True:
        line = f.readline()
        if not line:
            return
        line = line.rstrip(b"\r\n")
        # A literal from the client: ask for it, read it, and go on with the line.
        while line.endswith(b"}") and b"{" in line:
            size = int(line[line.rindex(b"{") + 1:-1].rstrip(b"+"))
            send(b"+ go ahead\r\n")
            line += b"<literal " + f.read(size) + b">" + f.readline().rstrip(b"\r\n")
        record(line)
        parts = line.split(b" ", 2)
        if len(parts) < 2:
            send(b"* BAD no tag\r\n")
            continue
        tag, command = parts[0], parts[1].upper()
        rest = parts[2] if len(parts) > 2 else b""
        if command == b"UID":
            command = b"UID " + rest.split(b" ", 1)[0].upper()
        if command == b"CAPABILITY":
            send(b"* CAPABILITY " + capabilities() + b"\r\n" + tag + b" OK done\r\n")
        elif command == b"LOGIN":
            send(tag + b" OK logged in\r\n")
        elif command == b"LIST":
            send(b'* LIST () "/" INBOX\r\n' + tag + b" OK done\r\n")
        elif command == b"SELECT":
            send(b"* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + b" OK [READ-WRITE] done\r\n")
        elif command == b"UID SEARCH":
            if b" CHARSET " in line.upper():
                send(tag + b" NO [BADCHARSET (US-ASCII)] Unsupported charset\r\n")
            else:
                send(b"* SEARCH 1\r\n" + tag + b" OK done\r\n")
        elif command == b"UID FETCH":
            if MODE == "big-literal":
                send(b"* 1 FETCH (UID 1 FLAGS () BODY[] {33554433}\r\n")
                # Nothing more: a client that waits for the bytes would hang here.
                while f.read(1):
                    pass
                return
            if MODE == "malformed":
                send(b'* 1 FETCH (UID 1 FLAGS () ENVELOPE ("Mon, 3 Mar 2025" "x" NIL\r\n' + tag + b" OK done\r\n")
            else:
                send(b"* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n" + tag + b" OK done\r\n")
        elif command == b"LOGOUT":
            send(b"* BYE bye\r\n" + tag + b" OK done\r\n")
            return
        else:
            send(tag + b" BAD unknown command\r\n")


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    open(RECORD, "wb").close()
    print(server.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            def run(c=conn):
                try:
                    serve(c)
                except (OSError, ValueError):
                    pass
                finally:
                    c.close()
            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our standard input
    server.close()


if __name__ == "__main__":
    main()
