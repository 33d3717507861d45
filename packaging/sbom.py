#!/usr/bin/env python3
"""Writes a release file's bill of materials, an SPDX 2.3 JSON document: the
file, each program and data file it ships, and what each of those is built
from, with versions, Debian source packages and licences.

    sbom.py OUT.spdx.json RELEASE_FILE SOURCE_DATE_EPOCH [PREFIX=]COMPONENTS.tsv...

Each COMPONENTS.tsv is in the format packaging/components.sh.inc describes;
PREFIX/ goes before the file names of its lines (the folder the release file
holds them in). An empty source package marks this project's own code. The
same inputs give the same bytes.
"""
import collections
import hashlib
import json
import os
import re
import sys
import time

SUPPLIER = "Organization: Velmora"
NAMESPACE = "https://velmora.example/spdx/"

# Debian's short licence names (copyright-format 1.0) as SPDX identifiers,
# by the name in lower case. A "~" suffix names a variant (BSD-3-clause~Google:
# the same terms with Google named), which has the identifier of its base.
SPDX_NAMES = {
    "apache-2.0": "Apache-2.0",
    "artistic": "Artistic-1.0-Perl",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "cc0": "CC0-1.0",
    "cc0-1.0": "CC0-1.0",
    "expat": "MIT",
    "mit": "MIT",
    "go": "BSD-3-Clause",
    "gpl-2": "GPL-2.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "gpl-3+ with gcc-exception-3.1 exception": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "isc": "ISC",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3+": "LGPL-3.0-or-later",
    "mpl-2.0": "MPL-2.0",
    "openssl": "OpenSSL",
    "unlicense": "Unlicense",
    "x11": "X11",
    "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1",
}

Component = collections.namedtuple("Component", "name version source source_version licence")


def licence_expression(debian, refs):
    """Debian's licence field as an SPDX expression: "A or B, and C" is
    (A OR B) AND C. Names SPDX has no identifier for become LicenseRef-s,
    collected in refs."""
    if not debian.strip():
        return "NOASSERTION"

    def identifier(name):
        known = SPDX_NAMES.get(name.split("~")[0].lower())
        if known:
            return known
        ref = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)
        refs[ref] = name
        return ref

    groups = []
    for group in re.split(r",\s*(?:and\s+)?|\s+and\s+", debian.strip()):
        choices = [identifier(name) for name in re.split(r"\s+or\s+|\s*\|\s*", group) if name]
        groups.append(" OR ".join(dict.fromkeys(choices)))
    if len(groups) > 1:
        groups = [f"({group})" if " OR " in group else group for group in groups]
    return " AND ".join(groups)


def read_components(specs):
    """{file: [Component, ...]} in the order the lines name them."""
    files = collections.OrderedDict()
    for spec in specs:
        prefix, _, path = spec.rpartition("=")
        with open(path, encoding="utf-8") as table:
            for number, line in enumerate(table, 1):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != 6 or not all(fields[:3]):
                    raise ValueError(f"{path}:{number}: not FILE NAME VERSION SOURCE SOURCE_VERSION LICENCE")
                name = f"{prefix}/{fields[0]}" if prefix else fields[0]
                files.setdefault(name, []).append(Component(*fields[1:]))
    return files


def spdx_id(text, taken):
    base = "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)
    found, number = base, 1
    while found in taken:
        number += 1
        found = f"{base}-{number}"
    taken.add(found)
    return found


def document(release_file, epoch, files):
    with open(release_file, "rb") as release:
        digest = hashlib.sha256(release.read()).hexdigest()
    release_name = os.path.basename(release_file)
    taken, refs = {"SPDXRef-DOCUMENT"}, {}
    release_id = spdx_id("release-" + release_name, taken)
    packages = [{
        "SPDXID": release_id,
        "name": release_name,
        "packageFileName": release_name,
        "supplier": SUPPLIER,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": release_id}]
    ids = {}

    def package_of(component):
        if component in ids:
            return ids[component]
        ids[component] = spdx_id(f"{component.name}-{component.version}", taken)
        package = {
            "SPDXID": ids[component],
            "name": component.name,
            "versionInfo": component.version,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": licence_expression(component.licence, refs),
            "copyrightText": "NOASSERTION",
        }
        if component.source:
            package["supplier"] = "Organization: Debian"
            package["sourceInfo"] = (f"built from the Debian source package {component.source} "
                                     f"{component.source_version}")
            purl_version = component.source_version.replace("+", "%2B").replace(":", "%3A")
            package["externalRefs"] = [{
                "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                "referenceLocator": f"pkg:deb/debian/{component.source}@{purl_version}?arch=source",
            }]
        else:
            package["supplier"] = SUPPLIER
            package["sourceInfo"] = "built from this project's source"
        packages.append(package)
        return ids[component]

    for name, components in files.items():
        shipped = package_of(components[0])
        relationships.append({"spdxElementId": release_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": shipped, "comment": name})
        for inside in components[1:]:
            relationships.append({"spdxElementId": shipped, "relationshipType": "STATIC_LINK",
                                  "relatedSpdxElement": package_of(inside), "comment": name})
    spdx = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": release_name,
        "documentNamespace": f"{NAMESPACE}{release_name}-{digest}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "creators": ["Tool: velmora-tor-helper packaging/sbom.py", SUPPLIER],
        },
        "documentDescribes": [release_id],
        "packages": packages,
        "relationships": relationships,
    }
    if refs:
        spdx["hasExtractedLicensingInfos"] = [
            {"licenseId": ref, "name": debian,
             "extractedText": f"The licence Debian's copyright file of the package calls \"{debian}\"."}
            for ref, debian in sorted(refs.items())]
    return spdx


def main(args):
    if len(args) < 4:
        sys.exit(__doc__.strip())
    out, release_file, epoch, specs = args[0], args[1], args[2], args[3:]
    text = json.dumps(document(release_file, epoch, read_components(specs)), indent=2) + "\n"
    with open(out + ".partial", "w", encoding="utf-8") as sbom:
        sbom.write(text)
    os.replace(out + ".partial", out)


if __name__ == "__main__":
    main(sys.argv[1:])
