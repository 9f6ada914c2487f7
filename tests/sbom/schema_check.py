"""Checks a bill of materials against CycloneDX's published 1.6 JSON schema.

The schema files come from the npm package @cyclonedx/cyclonedx-library
(tests/sbom/package.json, installed by scripts/test.sh with `npm ci`);
TOBRILUNEX_CYCLONEDX_SCHEMA names another folder holding them. The schema's
references to the SPDX licence list and the JSON signature format resolve to
the files beside it, never to the network. A missing schema fails, it does
not skip.
"""

import json
import os

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FOLDER = os.path.join(HERE, "node_modules", "@cyclonedx", "cyclonedx-library", "res", "schema")
BASE = "http://cyclonedx.org/schema/"
MAIN = "bom-1.6.SNAPSHOT.schema.json"
REFERENCED = ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")
# Formats the bill uses that the validator must really check (python3-rfc3987
# gives the IRI ones); without it they would pass unchecked.
CHECKED_FORMATS = ("iri-reference", "idn-email")


def schema_folder() -> str:
    folder = os.environ.get("TOBRILUNEX_CYCLONEDX_SCHEMA") or DEFAULT_FOLDER
    missing = [name for name in (MAIN,) + REFERENCED if not os.path.isfile(os.path.join(folder, name))]
    if missing:
        raise AssertionError(
            "the CycloneDX schema files %s are missing in %s: run `npm ci` in tests/sbom "
            "(scripts/test.sh does)" % (", ".join(missing), folder)
        )
    return folder


def load(folder: str, name: str) -> dict:
    with open(os.path.join(folder, name), encoding="utf-8") as stream:
        return json.load(stream)


def validator() -> jsonschema.Draft7Validator:
    folder = schema_folder()
    schema = load(folder, MAIN)
    store = {BASE + name: load(folder, name) for name in REFERENCED}
    for document in list(store.values()):
        store[document["$id"]] = document
    checker = jsonschema.Draft7Validator.FORMAT_CHECKER
    unchecked = [name for name in CHECKED_FORMATS if name not in checker.checkers]
    if unchecked:
        raise AssertionError("the validator cannot check the formats %s (python3-rfc3987 missing?)" % unchecked)
    resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema, store=store)

    def no_network(uri):
        raise AssertionError("the schema refers to %s, which is not among the local files" % uri)

    resolver.resolve_remote = no_network
    return jsonschema.Draft7Validator(schema, resolver=resolver, format_checker=checker)


def errors(document: dict) -> list:
    """Every schema violation, as "path: message" lines."""
    found = validator().iter_errors(document)
    return sorted("/".join(str(part) for part in error.absolute_path) + ": " + error.message for error in found)
