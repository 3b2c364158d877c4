"""Dumps comparison workbooks as JSON through openpyxl, an independent reader.

Usage: comparison_dump.py OUT.json WORKBOOK...
For each workbook: its properties, the raw docProps/core.xml and, per sheet in order, the frozen-pane
cell, the merged ranges and every non-empty cell of the first 40 rows with its
value, type and look.
"""
import zipfile

import openpyxl

from workbook_dump import run_dump


def look(c):
    return {
        "bold": bool(c.font and c.font.b),
        "underline": c.font.u if c.font else None,
        "border": [getattr(c.border, s).style for s in ("left", "right", "top", "bottom")],
        "halign": c.alignment.horizontal,
        "valign": c.alignment.vertical,
    }


def dump(path):
    wb = openpyxl.load_workbook(path)
    props = wb.properties
    out = {
        "properties": {"title": props.title, "subject": props.subject, "creator": props.creator,
                       "description": props.description, "keywords": props.keywords},
        "core": zipfile.ZipFile(path).read("docProps/core.xml").decode("utf-8"),
        "sheets": [],
    }
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 40)):
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                entry = look(c)
                entry["value"] = c.value
                entry["type"] = c.data_type
                cells[c.coordinate] = entry
        out["sheets"].append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "merged": [str(r) for r in ws.merged_cells.ranges],
            "max_row": ws.max_row,
            "max_column": ws.max_column,
            "cells": cells,
        })
    return out


if __name__ == "__main__":
    run_dump(dump)
