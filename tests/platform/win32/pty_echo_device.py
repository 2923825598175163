#!/usr/bin/python3
"""A serial device for the win32 backend's tests under Wine: a pseudo-terminal
whose slave is linked as COM<n> in the Wine prefix.

    pty_echo_device.py WINEPREFIX N [stall | samechars]

By default it echoes every byte it is sent. With "stall" it reads nothing,
so that its buffers fill and a write to it is held, as a line whose flow
control holds it. With "samechars" it echoes, and its start and stop
characters are both 0 when the port is opened, as a driver may report them.

Started by the test program itself (Wine runs a Unix program that a Windows
program starts). It ends, and removes the link, once the port has been
opened and closed again, or after 60 s.
"""
import os
import pty
import select
import sys
import termios
import time
import tty


def link_slave(prefix, number, same_chars):
    master, slave = pty.openpty()
    tty.setraw(slave)
    if same_chars:
        attributes = termios.tcgetattr(slave)
        attributes[6][termios.VSTART] = b"\x00"
        attributes[6][termios.VSTOP] = b"\x00"
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
    os.set_inheritable(master, False)
    link = os.path.join(prefix, "dosdevices", "com%d" % number)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # A slave held open here would be a port in use.
    os.close(slave)
    return master, link


def echo(master, deadline):
    # The master hangs up while nobody has the slave open.
    watch = select.poll()
    watch.register(master, select.POLLIN)
    opened = False
    while time.monotonic() < deadline:
        events = dict(watch.poll(50)).get(master, 0)
        if events & select.POLLHUP:
            if opened:
                return
            time.sleep(0.01)
            continue
        opened = True
        if not events & select.POLLIN:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue  # EIO: hung up meanwhile; the next poll tells
        if data:
            os.write(master, data)


def stall(master, deadline):
    # Reads nothing: only the hang-ups are watched.
    watch = select.poll()
    watch.register(master, 0)
    opened = False
    while time.monotonic() < deadline:
        hung_up = any(event & select.POLLHUP for _, event in watch.poll(50))
        if opened and hung_up:
            return
        if not hung_up:
            opened = True
        else:
            time.sleep(0.01)


def detach_from_the_test_output():
    # Wine hands this process the test program's standard handles; a stalled
    # device may outlive the test (its slave's close can wait on the bytes
    # it never read), and while it holds the test's output pipe, ctest
    # waits for it.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.close(null)


def main():
    detach_from_the_test_output()
    prefix, number = sys.argv[1], int(sys.argv[2])
    behaviour = sys.argv[3] if len(sys.argv) > 3 else "echo"
    master, link = link_slave(prefix, number, behaviour == "samechars")
    deadline = time.monotonic() + 60
    try:
        if behaviour == "stall":
            stall(master, deadline)
        else:
            echo(master, deadline)
    finally:
        os.unlink(link)
        os.close(master)


if __name__ == "__main__":
    main()
