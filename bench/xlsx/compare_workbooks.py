#!/usr/bin/python3
"""Compares two .xlsx workbooks through openpyxl: sheet names and order, every
cell's value and type, every cell's number format, font, fill, border,
alignment and protection, column widths and formats, row formats, frozen
panes, filters, dimensions, defined names and document properties. With
--parts it also compares the package's XML parts byte for byte; with
--parts-only it compares only those.

    compare_workbooks.py A.xlsx B.xlsx [--parts | --parts-only]

Prints each difference (the first 20 of each kind) and a summary; exits 1
when the workbooks differ.
"""
import sys
import zipfile
from collections import Counter

import openpyxl


def style_of(cell):
    # The proxies openpyxl hands out only compare equal to themselves: compare their full texts.
    return (cell.number_format,) + tuple(" ".join(repr(x).split()) for x in
                                         (cell.font, cell.fill, cell.border, cell.alignment, cell.protection))


def style_diff(a, b):
    names = ("number format", "font", "fill", "border", "alignment", "protection")
    return "; ".join(f"{n}: {x} / {y}" for n, x, y in zip(names, style_of(a), style_of(b)) if x != y)


def compare(path_a, path_b):
    diffs = Counter()
    shown = Counter()

    def differ(kind, text):
        diffs[kind] += 1
        if shown[kind] < 20:
            shown[kind] += 1
            print(f"  {kind}: {text}")

    a = openpyxl.load_workbook(path_a)
    b = openpyxl.load_workbook(path_b)
    if a.sheetnames != b.sheetnames:
        differ("sheets", f"{a.sheetnames} / {b.sheetnames}")
    pa, pb = a.properties, b.properties
    for name in ("title", "subject", "creator", "description", "keywords", "category", "lastModifiedBy"):
        if getattr(pa, name) != getattr(pb, name):
            differ("properties", f"{name}: {getattr(pa, name)!r} / {getattr(pb, name)!r}")
    names_a = sorted((d.name, d.localSheetId, d.attr_text) for d in a.defined_names.definedName)
    names_b = sorted((d.name, d.localSheetId, d.attr_text) for d in b.defined_names.definedName)
    if names_a != names_b:
        differ("defined names", f"{names_a} / {names_b}")

    cells = 0
    style_pairs = {}
    for name in a.sheetnames:
        if name not in b.sheetnames:
            continue
        wa, wb = a[name], b[name]
        for attr in ("sheet_state", "freeze_panes", "dimensions", "max_row", "max_column"):
            if getattr(wa, attr) != getattr(wb, attr):
                differ("sheet", f"{name} {attr}: {getattr(wa, attr)!r} / {getattr(wb, attr)!r}")
        if wa.auto_filter.ref != wb.auto_filter.ref:
            differ("sheet", f"{name} filter: {wa.auto_filter.ref} / {wb.auto_filter.ref}")
        cols = lambda ws: {k: (d.min, d.max, d.width, d.customWidth, d.hidden, d.style) for k, d in ws.column_dimensions.items()}
        if cols(wa) != cols(wb):
            differ("columns", f"{name}: {cols(wa)} / {cols(wb)}")
        rows = lambda ws: {k: (d.height, d.hidden, d.s if d.customFormat else None) for k, d in ws.row_dimensions.items()}
        if rows(wa) != rows(wb):
            differ("rows", f"{name}: row formats differ")
        for r in set(wa.row_dimensions) | set(wb.row_dimensions):
            da, db = wa.row_dimensions[r], wb.row_dimensions[r]
            if bool(da.customFormat) != bool(db.customFormat) or (da.customFormat and style_of(da) != style_of(db)):
                differ("rows", f"{name} row {r} format")
        max_row = max(wa.max_row, wb.max_row)
        max_col = max(wa.max_column, wb.max_column)
        for ra, rb in zip(wa.iter_rows(min_row=1, max_row=max_row, max_col=max_col),
                          wb.iter_rows(min_row=1, max_row=max_row, max_col=max_col)):
            for ca, cb in zip(ra, rb):
                cells += 1
                va, vb = ca.value, cb.value
                if va != vb or type(va) is not type(vb) or ca.data_type != cb.data_type:
                    differ("values", f"{name}!{ca.coordinate}: {va!r} ({ca.data_type}) / {vb!r} ({cb.data_type})")
                key = (ca._style and tuple(ca._style), cb._style and tuple(cb._style))
                same = style_pairs.get(key)
                if same is None:
                    same = style_pairs[key] = style_of(ca) == style_of(cb)
                if not same:
                    differ("formats", f"{name}!{ca.coordinate}: {style_diff(ca, cb)}")
    return diffs, cells


def compare_parts(path_a, path_b):
    with zipfile.ZipFile(path_a) as za, zipfile.ZipFile(path_b) as zb:
        na, nb = za.namelist(), zb.namelist()
        out = []
        if na != nb:
            out.append(f"member lists differ: {na} / {nb}")
        for n in na:
            if n in nb and za.read(n) != zb.read(n):
                out.append(f"{n} differs")
        return out, len(na)


def main():
    args = [x for x in sys.argv[1:] if not x.startswith("--")]
    if len(args) != 2:
        print(__doc__)
        return 2
    print(f"comparing {args[0]} with {args[1]}")
    bad = False
    if "--parts-only" not in sys.argv:
        diffs, cells = compare(*args)
        print(f"openpyxl: {cells} cells compared, " + (", ".join(f"{n} {k}" for k, n in diffs.items()) + " differences"
                                                       if diffs else "no difference"))
        bad = bool(diffs)
    if "--parts" in sys.argv or "--parts-only" in sys.argv:
        out, count = compare_parts(*args)
        for line in out:
            print("  " + line)
        print(f"parts: {count} members, " + (f"{len(out)} differ" if out else "all byte-identical"))
        bad = bad or bool(out)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
