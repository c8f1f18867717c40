#!/usr/bin/env python3
"""A stand-in for logind's Manager.Inhibit on a private bus of its own.

Usage: login1_standin.py ADDRESS_FILE RECORD_FILE
Starts dbus-daemon, writes its address (one line) to ADDRESS_FILE, serves
org.freedesktop.login1 there, and appends to RECORD_FILE one line per call,
"inhibit", what, who, why and mode separated by tabs, and "released" once
every holder closed the descriptor it handed out. Ends on SIGTERM."""
import os
import signal
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address_file, record_file = sys.argv[1], sys.argv[2]
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, text=True)
address = daemon.stdout.readline().strip()


def record(line):
    with open(record_file, "a") as f:
        f.write(line + "\n")


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss",
                         out_signature="h")
    def Inhibit(self, what, who, why, mode):
        record("\t".join(["inhibit", what, who, why, mode]))
        read_end, write_end = os.pipe()

        def closed(fd, condition):
            record("released")
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, closed)
        handed = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return handed


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.login1", bus)
Manager(bus, "/org/freedesktop/login1")
loop = GLib.MainLoop()


def stop(*_):
    loop.quit()


signal.signal(signal.SIGTERM, stop)
with open(address_file, "w") as f:
    f.write(address + "\n")
try:
    loop.run()
finally:
    daemon.terminate()
