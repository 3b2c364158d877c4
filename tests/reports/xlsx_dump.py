"""Dumps workbooks as JSON through openpyxl, an independent reader.

Usage: xlsx_dump.py OUT.json WORKBOOK...
For each workbook: its properties and, per sheet in order, the frozen-pane
cell, the autofilter range, the row and column formats, and every cell of the
first 12 rows with its value, type and look.
"""
import openpyxl

from workbook_dump import run_dump


def colour(fill):
    if fill is None or fill.fill_type != "solid":
        return None
    rgb = fill.fgColor.rgb
    return rgb[-6:].upper() if isinstance(rgb, str) else None


def look(obj):
    return {
        "bold": bool(obj.font and obj.font.b),
        "fill": colour(obj.fill),
        "border": [getattr(obj.border, s).style for s in ("left", "right", "top", "bottom")],
        "halign": obj.alignment.horizontal,
        "valign": obj.alignment.vertical,
    }


def value(v):
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float, str)) or v is None:
        return v
    return str(v)


def dump(path):
    wb = openpyxl.load_workbook(path)
    props = wb.properties
    out = {
        "properties": {"title": props.title, "subject": props.subject, "creator": props.creator,
                       "description": props.description},
        "sheets": [],
    }
    for ws in wb.worksheets:
        sheet = {
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "autofilter": ws.auto_filter.ref,
            "max_row": ws.max_row,
            "rows": {},
            "columns": [],
            "cells": {},
        }
        for idx, dim in ws.row_dimensions.items():
            if dim.customFormat:
                sheet["rows"][str(idx)] = look(dim)
        for key, dim in ws.column_dimensions.items():
            sheet["columns"].append({"min": dim.min, "max": dim.max, "look": look(dim)})
        for row in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 12)):
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                entry = look(c)
                entry["value"] = value(c.value)
                entry["type"] = c.data_type
                sheet["cells"][c.coordinate] = entry
        out["sheets"].append(sheet)
    return out


if __name__ == "__main__":
    run_dump(dump)
