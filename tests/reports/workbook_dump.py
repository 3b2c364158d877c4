"""The command line the workbook dump scripts share: OUT.json WORKBOOK...

Each script reads one workbook into a dict with its own dump function; run_dump
writes the dicts of all the workbooks named, keyed by path, as one JSON file.
"""
import json
import sys


def run_dump(dump):
    """Writes {workbook: dump(workbook)} for the workbooks on the command line to OUT.json."""
    result = {p: dump(p) for p in sys.argv[2:]}
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)
