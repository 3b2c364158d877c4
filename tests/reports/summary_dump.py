"""Dumps summary workbooks as JSON through openpyxl, an independent reader.

Usage: summary_dump.py OUT.json WORKBOOK...
For each workbook: its properties and, per sheet in order, the autofilter
range, the frozen-pane cell, the column widths and every row of values, with
the bold flag and fill colour of each header cell.
"""
import openpyxl
from openpyxl.utils import get_column_letter

from workbook_dump import run_dump


def dump(path):
    wb = openpyxl.load_workbook(path)
    props = wb.properties
    out = {
        "properties": {"title": props.title, "subject": props.subject, "creator": props.creator,
                       "description": props.description},
        "sheets": [],
    }
    for ws in wb.worksheets:
        header = []
        for c in ws[1]:
            fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
            header.append({"bold": bool(c.font and c.font.b), "fill": fill[-6:].upper() if isinstance(fill, str) else None})
        widths = []
        for j in range(1, ws.max_column + 1):
            dim = ws.column_dimensions.get(get_column_letter(j))
            widths.append(dim.width if dim is not None and dim.customWidth else None)
        out["sheets"].append({
            "name": ws.title,
            "autofilter": ws.auto_filter.ref,
            "freeze": ws.freeze_panes,
            "widths": widths,
            "header": header,
            "rows": [list(r) for r in ws.iter_rows(values_only=True)],
        })
    return out


if __name__ == "__main__":
    run_dump(dump)
