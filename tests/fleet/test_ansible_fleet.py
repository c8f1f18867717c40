#!/usr/bin/env python3
"""The example play of contrib/ansible, run with Debian's ansible-core against
hosts on this machine (ansible_connection=local), each with a simulated
reader of its own through the development build: one outdated, one up to
date whose name tries to forge a line of the summary, one whose update
fails, and one whose working folder someone else made first. Checks the
summary, the fetched reports, that only the failing host and the one with
the taken folder failed, and that a run in check mode runs nothing and shows
no earlier result."""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import jsonschema

READER = "KVX Veyra 5100 F 00 00"
DFU = "KVX QDA7 DFU 00 00"


FORGED = READER + "\nfleet-99: %s (SN-X): updated, V1.2 -> V1.16; exit 0 (done)" % READER


def scenario(serial, firmware, image, rules=None, name=READER):
    reader = {"name": name, "product_id": "5710", "serial": serial, "firmware": firmware,
              "update": {"name": DFU, "appear_ms": 200, "return_ms": 200, "image": image}}
    if rules:
        reader["rules"] = rules
    return {"readers": [reader]}


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "simulator", "mkimage", "play", "schema"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for name in ("program", "simulator", "mkimage", "play", "schema"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    playbook = shutil.which("ansible-playbook")
    if not playbook:
        print("ansible-playbook not found: install ansible-core (tools/install-deps.sh)")
        return 77

    work = tempfile.mkdtemp(prefix="fleet-")
    image = os.path.join(work, "reader.bin")
    subprocess.run([args.mkimage, image, "1.10"], check=True)
    none = os.path.join(work, "none")
    os.mkdir(none)
    hosts = {
        "fleet-outdated": scenario("SN-OLD", "1.2", image),
        # A name with a line feed must not make a line of its own.
        "fleet-current": scenario("SN-NEW", "1.16", image, name=FORGED),
        # The boot loader refuses the eleventh page: the flash fails (7).
        "fleet-failing": scenario("SN-BAD", "1.2", image, [
            {"op": "transmit", "mode": "update", "request": "E0 F1", "after": 10,
             "answer": "6A 86"}]),
        # Its working folder was made first by another user, who could swap
        # the image root flashes: refused before anything is copied.
        "fleet-taken": scenario("SN-TAKEN", "1.2", image),
    }
    inventory = {"readers": {"hosts": {}, "vars": {
        "ansible_connection": "local",
        "ansible_python_interpreter": sys.executable,
        "ansible_become": False,
        # The development build stands in for the package.
        "fwupdate_install": "none",
        "fwupdate_program": args.program,
        "fwupdate_image": image,
        "fwupdate_report_dir": os.path.join(work, "reports"),
        "fwupdate_summary_file": os.path.join(work, "summary.txt"),
    }}}
    for host, readers in hosts.items():
        home = os.path.join(work, host)
        os.makedirs(os.path.join(home, "temp"))
        with open(os.path.join(home, "scenario.json"), "w") as out:
            json.dump(readers, out)
        inventory["readers"]["hosts"][host] = {
            "fwupdate_remote_dir": os.path.join(home, "work"),
            "fwupdate_temp_parent": home,
            "fwupdate_environment": {
                "FWUPDATE_PCSC_LIBRARY": args.simulator,
                "READERSIM_SCENARIO": os.path.join(home, "scenario.json"),
                "TEMP": os.path.join(home, "temp"),
                # Nothing of the machine's own USB devices, drivers or service.
                "FWUPDATE_USB_SYSFS": none,
                "FWUPDATE_PCSC_DRIVERS": none,
                "FWUPDATE_PCSCD_RESTART": "/bin/true",
                # Each host is a machine of its own: a lock of its own, and
                # no logind.
                "FWUPDATE_LOCK_FILE": os.path.join(home, "update.lock"),
                "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(none, "bus"),
            },
        }
    # The default: a folder of an unpredictable name, removed afterwards.
    inventory["readers"]["hosts"]["fleet-current"]["fwupdate_remote_dir"] = ""
    taken = os.path.join(work, "fleet-taken", "work")
    os.mkdir(taken, 0o700)
    if os.geteuid() == 0:
        os.chown(taken, 65534, 65534)  # nobody's
    else:
        # Only root can give it away: a folder others may write to instead.
        os.chmod(taken, 0o777)
    with open(os.path.join(work, "inventory.yml"), "w") as out:
        json.dump(inventory, out, indent=2)

    env = dict(os.environ)
    env.update({
        "ANSIBLE_HOME": os.path.join(work, "ansible"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(work, "ansible", "tmp"),
        "ANSIBLE_CONFIG": os.path.join(work, "none.cfg"),
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_STDOUT_CALLBACK": "default",
    })
    def run_play(*more):
        return subprocess.run([playbook, "-i", os.path.join(work, "inventory.yml"), args.play]
                              + list(more), cwd=work, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=600)

    play = run_play()
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)

    # 2: some host failed.
    expect(play.returncode == 2, "ansible-playbook ended with %d, not 2" % play.returncode)
    for host in hosts:
        recap = re.search(r"^%s\s*:.*\bfailed=(\d+)" % re.escape(host), play.stdout, re.M)
        failing = host in ("fleet-failing", "fleet-taken")
        expect(recap and recap.group(1) == ("1" if failing else "0"),
               "%s: the recap says %s" % (host, recap.group(0) if recap else "nothing"))

    try:
        with open(os.path.join(work, "summary.txt")) as summary_file:
            summary = summary_file.read().splitlines()
    except OSError as error:
        summary = []
        expect(False, "no summary: %s" % error)
    expected = [
        "fleet-current: %s (SN-NEW): up to date, V1.16; exit 0 (done)"
        % FORGED.replace("\n", "\\x0A"),
        "fleet-failing: %s (SN-BAD): failed, V1.2, result 7: Page 10: SCardTransmit (F1) failed "
        "with SW12=6A86; exit 3 (an update failed)" % READER,
        "fleet-outdated: %s (SN-OLD): updated, V1.2 -> V1.16; exit 0 (done)" % READER,
    ]
    expect(summary == expected, "the summary:\n%s\nexpected:\n%s"
           % ("\n".join(summary), "\n".join(expected)))
    for line in expected:
        # The play shows the same lines.
        expect(json.dumps(line) in play.stdout, "the play did not print %r" % line)
    expect(not any(line.startswith("fleet-99") for line in summary), "a forged summary line")
    expect("Refusing the working folder %s" % taken in play.stdout,
           "the taken folder was not refused")
    expect(os.listdir(taken) == [] and not os.path.exists(
        os.path.join(work, "reports", "fleet-taken.json")),
        "something ran in the taken folder: %s" % os.listdir(taken))
    expect([name for name in os.listdir(os.path.join(work, "fleet-current"))
            if name.startswith("fwupdate.")] == [],
           "the folder of an unpredictable name is left")
    # The failing host names its run's failure, as the program said it.
    expect("FWUpdate ended with 3 (an update failed): FWUpdate: Firmware update failed, "
           "device = %s, result = 7 (flash failed)" % READER in play.stdout,
           "the failing host's message")

    with open(image, "rb") as image_file:
        image_sha256 = hashlib.sha256(image_file.read()).hexdigest()
    with open(args.schema) as schema_file:
        schema = json.load(schema_file)
    outcomes = {"fleet-outdated": ("updated", 0), "fleet-current": ("up to date", 0),
                "fleet-failing": ("failed", 3)}
    for host, (outcome, code) in outcomes.items():
        path = os.path.join(work, "reports", host + ".json")
        try:
            with open(path) as report_file:
                report = json.load(report_file)
            jsonschema.validate(report, schema)
        except (OSError, ValueError, jsonschema.ValidationError) as error:
            expect(False, "%s: %s" % (path, error))
            continue
        expect(report["mode"] == "silent" and report["exit_code"] == code,
               "%s: mode %s, exit code %s" % (host, report["mode"], report["exit_code"]))
        expect(report["image"]["sha256"] == image_sha256,
               "%s: flashed %s" % (host, report["image"]["sha256"]))
        readers = report["readers"]
        expect(len(readers) == 1 and readers[0]["outcome"] == outcome,
               "%s: readers %s" % (host, readers))

    # In check mode nothing runs, and no earlier report passes for this run's.
    check = run_play("--check")
    expect(check.returncode == 0, "--check ended with %d" % check.returncode)
    expect(check.stdout.count("Check mode: FWUpdate was not run on") == 4,
           "--check did not say that it ran nothing")
    expect("exit 3" not in check.stdout and "result 7" not in check.stdout,
           "--check showed an earlier result")

    if failures:
        print(play.stdout)
        print(check.stdout)
        print("\n".join("FAILED: " + f for f in failures))
        print("kept: " + work)
        return 1
    print("\n".join(summary))
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
