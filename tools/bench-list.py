#!/usr/bin/env python3
"""Wall time of an inventory: FWUpdate <image> /list against three simulated
readers (the build's reader simulator), median of 20 runs; the goal is under
100 ms.

    tools/bench-list.py [--build build] [--runs 20]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--runs", type=int, default=20, help="measured runs")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bin", "FWUpdate"))
    mkimage = os.path.abspath(os.path.join(args.build, "bin", "fwmkimage"))
    simulator = os.path.abspath(os.path.join(args.build, "lib", "libreadersim.so"))
    for needed in (program, mkimage, simulator):
        if not os.path.exists(needed):
            sys.exit(f"missing {needed}: build first")

    with tempfile.TemporaryDirectory(prefix="fwbench") as temp:
        image = os.path.join(temp, "image.bin")
        subprocess.run([mkimage, image], check=True, stdout=subprocess.DEVNULL)
        scenario = os.path.join(temp, "readers.json")
        with open(scenario, "w") as out:
            json.dump({"readers": [
                {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "A1"},
                {"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "B2"},
                {"name": "KVX Veyra 5120 F 00 00", "product_id": "5712", "serial": "C3",
                 "generic_driver": True}]}, out)
        empty = os.path.join(temp, "none")
        os.mkdir(empty)
        env = {"PATH": "/usr/bin:/bin", "HOME": temp, "TEMP": temp,
               "FWUPDATE_PCSC_LIBRARY": simulator, "READERSIM_SCENARIO": scenario,
               "FWUPDATE_USB_SYSFS": empty, "FWUPDATE_PCSC_DRIVERS": empty}
        command = [program, image, "/list"]
        walls = []
        for run in range(args.runs + 1):
            start = time.perf_counter()
            result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            wall = (time.perf_counter() - start) * 1000.0
            if result.returncode != 0 or len(result.stdout.splitlines()) != 3:
                sys.exit(f"unexpected result {result.returncode}:\n{result.stdout}")
            if run:  # the first run warms the file cache
                walls.append(wall)

    print(f"/list with three simulated readers, {args.runs} runs of {program}")
    print(f"  wall time  median {statistics.median(walls):7.2f} ms"
          f"   min {min(walls):7.2f}   max {max(walls):7.2f}")


if __name__ == "__main__":
    main()
