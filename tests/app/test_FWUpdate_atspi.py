#!/usr/bin/python3
"""The main window as a screen reader sees it, through the real stack.

Starts the program against three simulated readers under a private X server
(Xvfb) and a private session bus with the accessibility bus of at-spi2-core,
walks the window's accessible tree over AT-SPI as Orca would, checks the
frame, the reader list, its rows, their update buttons and the links with
what they do, prints the tree,
and then presses the first row's button through the AT-SPI action interface:
the simulator's trace must show the reader being told to leave for its
update mode. While that reader's flash is written at a device's pace, the
window is walked again and again: it must answer every question within a
second, and a walk may take at most a second longer than idle. The walks'
times are printed beside the idle window's.

    test_FWUpdate_atspi.py PROGRAM SIMULATOR

Exits 77 (skipped) with the reason where no X server or bus can be started.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
DETACH = "09 51 44 41 37"  # the update-mode escape, "\x09QDA7..."
PAGE = "E0 F1"  # a flash page
# How long the window may keep a screen reader waiting for an answer.
ANSWER_LIMIT = 1.0
# How long a flash page takes the device to write, besides the pause the
# program keeps between pages.
PAGE_WRITE_MS = 10

READERS = [
    ("KVX Veyra 5100 F 00 00", "5710", "AB12CD34", "1.2", False),
    ("KVX Veyra 5110 F 00 00", "5711", "XY99ZZ01", "1.5", False),
    ("KVX Veyra 5100 F 01 00", "5710", "GD77", "1.3", True),
]


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def fail(reason):
    print(f"FAILED: {reason}")
    sys.exit(1)


def read_line_from(fd, seconds):
    """A line a child writes to the pipe fd, or None after the time."""
    os.set_blocking(fd, False)
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end and b"\n" not in data:
        try:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.05)
    os.close(fd)
    return data.decode().strip() if b"\n" in data else None


class Processes:
    """Every process group this script starts, ended at the end."""

    def __init__(self):
        self.groups = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.groups.append(process)
        return process

    def end(self):
        for process in reversed(self.groups):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.groups):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def start_display_and_bus(processes, folder):
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (tools/install-deps.sh installs it)")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        skip("at-spi2-core is not installed (tools/install-deps.sh installs it)")

    read, write = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"], pass_fds=(write,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    display = read_line_from(read, 15)
    if not display:
        skip("Xvfb did not start")

    read, write = os.pipe()
    processes.start(["dbus-daemon", "--session", "--nofork", f"--print-address={write}"],
                    pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    address = read_line_from(read, 15)
    if not address:
        skip("no session bus could be started")

    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.environ.update({"DISPLAY": f":{display}", "DBUS_SESSION_BUS_ADDRESS": address,
                       "XDG_RUNTIME_DIR": runtime})
    # The accessibility bus starts on demand, as on a desktop.
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                            capture_output=True, text=True, timeout=30)
    if answer.returncode != 0:
        skip(f"the accessibility bus cannot be started: {answer.stderr.strip()}")


def scenario(folder):
    entries = []
    for name, pid, serial, firmware, generic in READERS:
        entry = (f'{{"name": "{name}", "product_id": "{pid}", "serial": "{serial}", '
                 f'"firmware": "{firmware}"')
        if generic:
            entry += ', "generic_driver": true'
        else:
            entry += ', "driver_version": "4.3"'
        if name == READERS[0][0]:
            # Its flash takes as long as a real device's: 448 pages, each
            # written in PAGE_WRITE_MS after the program's pause of 20 ms.
            entry += (', "update": {"name": "KVX QDA7 DFU 00 00", "appear_ms": 2000, '
                      '"strict": true}, '
                      f'"rules": [{{"op": "transmit", "request": "{PAGE}", "mode": "update", '
                      f'"delay_ms": {PAGE_WRITE_MS}}}]')
        entries.append(entry + "}")
    path = os.path.join(folder, "readers.json")
    with open(path, "w") as f:
        f.write('{"readers": [' + ",\n".join(entries) + "]}\n")
    return path


# How long each question of the walks took the window to answer, in seconds.
ANSWERS = []


def ask(question):
    """The answer to one question to the program over the bus, timed."""
    start = time.monotonic()
    try:
        return question()
    finally:
        ANSWERS.append(time.monotonic() - start)


def describe(node):
    import pyatspi
    states = ask(node.getState)
    marks = [word for word, state in (("focused", pyatspi.STATE_FOCUSED),
                                      ("selected", pyatspi.STATE_SELECTED))
             if states.contains(state)]
    role = ask(node.getRole)
    if role == pyatspi.ROLE_PUSH_BUTTON and not states.contains(pyatspi.STATE_ENABLED):
        marks.append("disabled")
    line = f"[{ask(node.getRoleName)}] {ask(lambda: node.name)!r}"
    description = ask(lambda: node.description)
    if description:
        line += f" ({description})"
    try:
        action = ask(node.queryAction)
        count = ask(lambda: action.nActions)
        if count:
            line += " actions=" + ",".join(ask(lambda i=i: action.getName(i))
                                           for i in range(count))
    except NotImplementedError:
        pass
    try:
        value = ask(node.queryValue)
        line += f" value={ask(lambda: value.currentValue):g}"
    except NotImplementedError:
        pass
    if marks:
        line += " {" + ",".join(marks) + "}"
    return line


def walk(node, depth=0, lines=None, found=None):
    lines = [] if lines is None else lines
    found = [] if found is None else found
    lines.append("  " * depth + describe(node))
    found.append(node)
    for i in range(ask(lambda: node.childCount)):
        child = ask(lambda i=i: node.getChildAtIndex(i))
        if child is not None:
            walk(child, depth + 1, lines, found)
    return lines, found


def timed_walk(app):
    """Walks the tree: its time, its slowest answer and how many it took."""
    ANSWERS.clear()
    start = time.monotonic()
    walk(app)
    return time.monotonic() - start, max(ANSWERS), len(ANSWERS)


def trace_has(trace, *words):
    if not os.path.exists(trace):
        return False
    with open(trace) as f:
        return any(all(w in line for w in words) for line in f)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            return action.doAction(i)
    fail(f"{node.name!r} has no press action")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, simulator = sys.argv[1:3]
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError):
        skip("python3-pyatspi is not installed (tools/install-deps.sh installs it)")

    folder = tempfile.mkdtemp(prefix="fwupdate-atspi-")
    processes = Processes()
    try:
        start_display_and_bus(processes, folder)
        import pyatspi

        trace = os.path.join(folder, "trace.txt")
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                           QT_QPA_PLATFORM="xcb", FWUPDATE_PCSC_LIBRARY=simulator,
                           READERSIM_SCENARIO=scenario(folder), READERSIM_TRACE=trace,
                           TEMP=folder, LC_ALL="C.UTF-8")
        environment.pop("LANGUAGE", None)
        log = open(os.path.join(folder, "program.txt"), "w")
        app_process = processes.start([program], env=environment, stdout=log,
                                      stderr=subprocess.STDOUT)

        app = None
        end = time.monotonic() + 30
        while app is None and time.monotonic() < end:
            if app_process.poll() is not None:
                fail(f"the program ended with {app_process.returncode}")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(i)
                if candidate is not None and candidate.name == os.path.basename(program):
                    app = candidate
            time.sleep(0.3)
        if app is None:
            fail("the program never showed up on the accessibility bus")
        # The rows come with the first look at the readers.
        time.sleep(1)

        lines, nodes = walk(app)
        print("\n".join(lines))
        idle = timed_walk(app)

        problems = []
        lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_LIST]
        if len(lists) != 1:
            problems.append(f"{len(lists)} lists instead of 1")
            print("\n".join(problems))
            return 1
        if lists[0].name != "Card readers":
            problems.append(f"the list is named {lists[0].name!r}")
        windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
        if [w.getRole() for w in windows] != [pyatspi.ROLE_FRAME]:
            problems.append(f"the window is {[w.getRoleName() for w in windows]}")
        rows = [lists[0].getChildAtIndex(i) for i in range(lists[0].childCount)]
        names = sorted(r.name for r in rows)
        if names != sorted(r[0] for r in READERS):
            problems.append(f"rows {names}")
        for row in rows:
            if row.getRole() != pyatspi.ROLE_LIST_ITEM:
                problems.append(f"row {row.name!r} is a {row.getRoleName()}")
            reader = next((r for r in READERS if r[0] == row.name), None)
            if reader and f"Firmware: V{reader[3]}" not in row.description:
                problems.append(f"row {row.name!r} describes {row.description!r}")
            if reader and f"Serial: {reader[2]}" not in row.description:
                problems.append(f"row {row.name!r} lacks its serial: {row.description!r}")
            buttons = [row.getChildAtIndex(i) for i in range(row.childCount)]
            if len(buttons) != 1 or buttons[0].getRole() != pyatspi.ROLE_PUSH_BUTTON \
                    or buttons[0].name != f"Update firmware, {row.name}":
                problems.append(f"row {row.name!r} holds {[describe(b) for b in buttons]}")
        if "up to date" not in next(r for r in rows if r.name == READERS[1][0]).description:
            problems.append("the reader at the image's version is not up to date")
        links = {n.name: n.description for n in nodes if n.getRole() == pyatspi.ROLE_LINK}
        for expected in ("(more information...)", "English"):
            if expected not in links:
                problems.append(f"no link {expected!r} among {sorted(links)}")
        if links.get("English") != "Switch to German":
            problems.append(f"the language link says {links.get('English')!r}")
        texts = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        if not any(t.startswith("This program updates the firmware of") for t in texts):
            problems.append("the subtitle is not read as a text")
        if problems:
            print("\n".join(problems))
            return 1

        first = next(r for r in rows if r.name == READERS[0][0])
        press(first.getChildAtIndex(0))
        end = time.monotonic() + 20
        detached = False
        while not detached and time.monotonic() < end:
            detached = trace_has(trace, f"\t{READERS[0][0]}\tCONTROL\t", f"\t{DETACH}")
            time.sleep(0.2)
        if not detached:
            fail("pressing the button through AT-SPI started no update")
        print(f"pressed {READERS[0][0]!r}: the trace shows the update-mode escape")
        # The list shows the update under way.
        time.sleep(0.5)
        progress = [n for n in walk(app)[1] if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
        if len(progress) != 1:
            fail(f"{len(progress)} progress bars during the update")
        print("during the update: " + describe(progress[0]))

        # Walks while the flash is written, as a screen reader reads the
        # window meanwhile; the last one must start before the flash ends.
        end = time.monotonic() + 30
        while not trace_has(trace, f"\t{PAGE} 00 00 80") and time.monotonic() < end:
            time.sleep(0.05)
        if not trace_has(trace, f"\t{PAGE} 00 00 80"):
            fail("the flash never began")
        walks = []
        while len(walks) < 3 and not trace_has(trace, "\tE0 FC "):
            walks.append(timed_walk(app))
        if not walks:
            fail("the flash ended before the window could be walked")
        print(f"idle: walked in {idle[0]:.2f} s, {idle[2]} answers, the slowest {idle[1]:.3f} s")
        for seconds, slowest, answers in walks:
            print(f"during the flash: walked in {seconds:.2f} s, {answers} answers, "
                  f"the slowest {slowest:.3f} s")
        slowest = max(w[1] for w in walks)
        if slowest > ANSWER_LIMIT:
            fail(f"the window kept a screen reader waiting {slowest:.2f} s for an answer")
        # A loaded machine slows every walk alike: what the update may add
        # to one is the second.
        longest = max(w[0] for w in walks)
        if longest > idle[0] + ANSWER_LIMIT:
            fail(f"a walk took {longest:.2f} s during the flash, {idle[0]:.2f} s idle")
        return 0
    finally:
        processes.end()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
