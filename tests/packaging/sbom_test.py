#!/usr/bin/env python3
"""packaging/sbom.py: licences as SPDX expressions, and a document made from
two components tables.

    sbom_test.py PACKAGING_DIR
"""
import hashlib
import json
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "packaging")
import sbom  # noqa: E402

TOR_TABLE = (
    "tor/tor.exe\ttor\t0.4.9.11\ttor\t0.4.9.11-0+deb12u1\tBSD-3-clause\n"
    "tor/tor.exe\topenssl\t3.0.20\topenssl\t3.0.20-1~deb12u2\tApache-2.0\n"
    "tor/tor.exe\tmingw-w64-runtime\t10.0.0\tmingw-w64\t10.0.0-3\tZPL-2.1\n"
    "data/geoip\ttor-geoipdb\t0.4.9.11\ttor\t0.4.9.11-0+deb12u1\t\n"
)
TRANSPORTS_TABLE = (
    "pluggable_transports/obfs4proxy.exe\tobfs4proxy\t0.0.14\tobfs4proxy\t0.0.14-1\tBSD-2-clause\n"
    "pluggable_transports/obfs4proxy.exe\tgolang-x-dev\t1.0\tgolang-x\t1:1.0-2\tGPL-2+ or Expat, permissive\n"
    "pluggable_transports/obfs4proxy.exe\tmingw-w64-runtime\t10.0.0\tmingw-w64\t10.0.0-3\tZPL-2.1\n"
)
OWN_TABLE = "helper.exe\tvelmora-tor-helper\t1.2.3\t\t\tVelmora\n"


class LicenceExpression(unittest.TestCase):
    def test_debian_names_become_spdx_expressions(self):
        cases = [
            ("BSD-3-clause", "BSD-3-Clause", {}),
            ("Expat", "MIT", {}),
            ("Go", "BSD-3-Clause", {}),
            ("BSD-3-Clause", "BSD-3-Clause", {}),
            ("BSD-3-clause~Google", "BSD-3-Clause", {}),
            ("CC0", "CC0-1.0", {}),
            # Both spellings of one licence, as golang-github-klauspost-compress has them.
            ("BSD-3-Clause or BSD-3-clause", "BSD-3-Clause", {}),
            ("GPL-2+", "GPL-2.0-or-later", {}),
            ("GPL-3+ with GCC-exception-3.1 exception", "GPL-3.0-or-later WITH GCC-exception-3.1", {}),
            ("", "NOASSERTION", {}),
            ("GPL-2+ or Apache-2.0", "GPL-2.0-or-later OR Apache-2.0", {}),
            ("Expat and ISC", "MIT AND ISC", {}),
            # Debian's comma joins what all applies; its "or" binds tighter.
            ("GPL-2+ or Expat, permissive", "(GPL-2.0-or-later OR MIT) AND LicenseRef-permissive",
             {"LicenseRef-permissive": "permissive"}),
            ("public domain", "LicenseRef-public-domain", {"LicenseRef-public-domain": "public domain"}),
        ]
        for debian, expected, expected_refs in cases:
            with self.subTest(debian=debian):
                refs = {}
                self.assertEqual(sbom.licence_expression(debian, refs), expected)
                self.assertEqual(refs, expected_refs)


class Document(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.release = self.write("velmora-tor-helper-1.2.3-x64.msi", "the release's bytes")
        self.tables = [self.write("own.tsv", OWN_TABLE),
                       "tor-bundle=" + self.write("tor.tsv", TOR_TABLE),
                       "tor-bundle=" + self.write("transports.tsv", TRANSPORTS_TABLE)]

    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def make(self, out="sbom.json"):
        path = os.path.join(self.folder.name, out)
        sbom.main([path, self.release, "1700000000"] + self.tables)
        with open(path, "rb") as made:
            return made.read()

    def test_lists_every_component_once_with_its_source_and_licence(self):
        spdx = json.loads(self.make())
        self.assertEqual(spdx["spdxVersion"], "SPDX-2.3")
        self.assertEqual(spdx["creationInfo"]["created"], "2023-11-14T22:13:20Z")
        by_name = {package["name"]: package for package in spdx["packages"]}
        self.assertEqual(len(by_name), len(spdx["packages"]), "a component listed twice")
        self.assertEqual(set(by_name), {
            "velmora-tor-helper-1.2.3-x64.msi", "velmora-tor-helper", "tor", "openssl",
            "mingw-w64-runtime", "tor-geoipdb", "obfs4proxy", "golang-x-dev"})
        release = by_name["velmora-tor-helper-1.2.3-x64.msi"]
        self.assertEqual(release["checksums"][0]["checksumValue"],
                         hashlib.sha256(b"the release's bytes").hexdigest())
        self.assertIn(release["checksums"][0]["checksumValue"], spdx["documentNamespace"])
        self.assertEqual(by_name["openssl"]["versionInfo"], "3.0.20")
        self.assertEqual(by_name["openssl"]["licenseDeclared"], "Apache-2.0")
        self.assertEqual(by_name["golang-x-dev"]["externalRefs"][0]["referenceLocator"],
                         "pkg:deb/debian/golang-x@1%3A1.0-2?arch=source")
        self.assertEqual(by_name["tor"]["sourceInfo"],
                         "built from the Debian source package tor 0.4.9.11-0+deb12u1")
        self.assertEqual(by_name["tor-geoipdb"]["licenseDeclared"], "NOASSERTION")
        self.assertEqual(by_name["velmora-tor-helper"]["supplier"], "Organization: Velmora")
        self.assertNotIn("externalRefs", by_name["velmora-tor-helper"])

    def test_relations_name_what_the_release_holds_and_what_is_linked_in(self):
        spdx = json.loads(self.make())
        name_of = {package["SPDXID"]: package["name"] for package in spdx["packages"]}
        relations = {(name_of.get(r["spdxElementId"], r["spdxElementId"]), r["relationshipType"],
                      name_of[r["relatedSpdxElement"]], r.get("comment"))
                     for r in spdx["relationships"]}
        release = "velmora-tor-helper-1.2.3-x64.msi"
        self.assertEqual(relations, {
            ("SPDXRef-DOCUMENT", "DESCRIBES", release, None),
            (release, "CONTAINS", "velmora-tor-helper", "helper.exe"),
            (release, "CONTAINS", "tor", "tor-bundle/tor/tor.exe"),
            ("tor", "STATIC_LINK", "openssl", "tor-bundle/tor/tor.exe"),
            ("tor", "STATIC_LINK", "mingw-w64-runtime", "tor-bundle/tor/tor.exe"),
            (release, "CONTAINS", "tor-geoipdb", "tor-bundle/data/geoip"),
            (release, "CONTAINS", "obfs4proxy", "tor-bundle/pluggable_transports/obfs4proxy.exe"),
            ("obfs4proxy", "STATIC_LINK", "golang-x-dev", "tor-bundle/pluggable_transports/obfs4proxy.exe"),
            ("obfs4proxy", "STATIC_LINK", "mingw-w64-runtime",
             "tor-bundle/pluggable_transports/obfs4proxy.exe"),
        })

    def test_ids_are_valid_and_every_licence_reference_is_explained(self):
        spdx = json.loads(self.make())
        ids = [package["SPDXID"] for package in spdx["packages"]]
        self.assertEqual(len(ids), len(set(ids)))
        for spdx_id in ids:
            self.assertRegex(spdx_id, r"^SPDXRef-[A-Za-z0-9.-]+$")
        used = set()
        for package in spdx["packages"]:
            used |= set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", package["licenseDeclared"]))
        explained = {info["licenseId"] for info in spdx["hasExtractedLicensingInfos"]}
        self.assertEqual(used, explained)
        self.assertEqual(used, {"LicenseRef-Velmora", "LicenseRef-permissive"})

    def test_the_same_inputs_give_the_same_bytes(self):
        self.assertEqual(self.make("first.json"), self.make("second.json"))

    def test_a_malformed_line_is_named(self):
        self.tables.append(self.write("broken.tsv", "tor/tor.exe\ttor\t1.0\n"))
        with self.assertRaisesRegex(ValueError, r"broken\.tsv:1: "):
            self.make()


if __name__ == "__main__":
    unittest.main()
