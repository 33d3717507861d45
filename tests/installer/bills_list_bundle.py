#!/usr/bin/env python3
"""Checks that a release file's bill of materials lists what the Tor bundle
is made of: each component a VERSIONS file names, at its version (upstream in
versionInfo, Debian's whole version in a sourceInfo), the helper, the MinGW
runtime, lyrebird's Go libraries and Go's own library.
Usage: bills_list_bundle.py BILL.spdx.json VERSIONS..."""
import json
import sys

# The bundle's VERSIONS names, and the packages the bill lists them as.
PACKAGE_OF = {"tor": "tor", "openssl": "openssl", "libevent": "libevent", "zlib": "zlib",
              "geoip": "tor-geoipdb", "lyrebird": "lyrebird"}
ALWAYS_LISTED = ("velmora-tor-helper", "mingw-w64-runtime", "golang-snowflake-dev",
                 "golang-webtunnel-dev")


def main(bill, versions_files):
    with open(bill, encoding="utf-8") as f:
        spdx = json.load(f)
    listed = {(p["name"], p.get("versionInfo")) for p in spdx["packages"]}
    sources = {p.get("sourceInfo", "") for p in spdx["packages"]}
    missing = []
    for path in versions_files:
        with open(path, encoding="utf-8") as f:
            for line in f:
                what, version = line.split()
                if what not in PACKAGE_OF:
                    continue
                upstream = version.split(":")[-1].rsplit("-", 1)[0]
                if (PACKAGE_OF[what], upstream) not in listed or not any(version in s for s in sources):
                    missing.append(f"{PACKAGE_OF[what]} {version}")
    for must in ALWAYS_LISTED:
        if not any(name == must for name, _ in listed):
            missing.append(must)
    if not any(name.startswith("golang-1.") and name.endswith("-src") for name, _ in listed):
        missing.append("Go's own library")
    if missing:
        sys.exit(f"{bill} lacks: {', '.join(missing)}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
