#!/usr/bin/env python3
"""Checks the Debian package's bill of materials (PACKAGE.deb.spdx.json):
it names the package by its sum, and the helper at the package's version
with the C++ runtime linked into it.
Usage: deb_bill_of_materials.py PACKAGE.deb VERSION"""
import hashlib
import json
import sys


def main(deb, version):
    with open(deb + ".spdx.json", encoding="utf-8") as f:
        spdx = json.load(f)
    packages = {p["name"]: p for p in spdx["packages"]}
    release = packages[deb.rsplit("/", 1)[-1]]
    with open(deb, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if release["checksums"][0]["checksumValue"] != digest:
        sys.exit(f"{deb}: the bill's sum is not the package's")
    if packages["velmora-tor-helper"]["versionInfo"] != version:
        sys.exit(f"{deb}: the bill lists the helper at {packages['velmora-tor-helper']['versionInfo']}")
    if not any(name.startswith("gcc-") and name.endswith("-runtime") for name in packages):
        sys.exit(f"{deb}: the bill lists no C++ runtime")


if __name__ == "__main__":
    main(*sys.argv[1:])
