#!/usr/bin/env python3
"""Start-up cost of a silent run: wall time and peak memory of

    FWUpdate <image> /silent

with no smart card service (the PC/SC library named by FWUPDATE_PCSC_LIBRARY
does not exist), run again and again; prints the median, the fastest and the
slowest run. The image is the placeholder the build makes.

    tools/bench-silent-start.py [--build build] [--runs 21] [--program PATH]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(command, env):
    """Wall time in ms and peak resident memory in MiB of one run."""
    quiet = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, env, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1000.0
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--program", help="the program (default: <build>/bin/FWUpdate)")
    parser.add_argument("--runs", type=int, default=21, help="measured runs (at least 10)")
    args = parser.parse_args()
    program = os.path.abspath(args.program or os.path.join(args.build, "bin", "FWUpdate"))
    mkimage = os.path.abspath(os.path.join(args.build, "bin", "fwmkimage"))
    if args.runs < 10:
        parser.error("the median needs at least 10 runs")
    for needed in (program, mkimage):
        if not os.access(needed, os.X_OK):
            sys.exit(f"missing {needed}: build first")

    with tempfile.TemporaryDirectory(prefix="fwbench") as temp:
        image = os.path.join(temp, "image.bin")
        subprocess.run([mkimage, image], check=True, stdout=subprocess.DEVNULL)
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": temp,
            "TEMP": temp,
            "FWUPDATE_PCSC_LIBRARY": os.path.join(temp, "no-smart-card-service.so"),
            "FWUPDATE_USB_SYSFS": os.path.join(temp, "none"),
            "FWUPDATE_PCSC_DRIVERS": os.path.join(temp, "none"),
        }
        command = [program, image, "/silent"]
        run_once(command, env)  # warms the file cache
        walls, peaks = [], []
        for _ in range(args.runs):
            wall, peak, code = run_once(command, env)
            if code != 2:  # no reader: nothing to update
                sys.exit(f"unexpected exit code {code}; see {temp}/QXNFWULG.txt")
            walls.append(wall)
            peaks.append(peak)

    print(f"silent start-up, {args.runs} runs of {program}")
    print(f"  wall time  median {statistics.median(walls):7.2f} ms"
          f"   min {min(walls):7.2f}   max {max(walls):7.2f}")
    print(f"  peak RSS   median {statistics.median(peaks):7.2f} MiB"
          f"  min {min(peaks):7.2f}   max {max(peaks):7.2f}")


if __name__ == "__main__":
    main()
