"""Dumps a chart workbook as JSON, read without the program's own code.

usage: chart_dump.py OUT.json BOOK.xlsx

The sheets in workbook order (name, kind, hidden), and for every chart sheet
its chart found through the package relationships: title, axis titles and
scales (position, bounds, step, where the other axis crosses), the series
(name, x and y references, line colour and dash or no line, marker symbol,
size and colour) and the series left out of the legend. The data sheet's
cells come from openpyxl as rows of values.
"""
import json
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]


def rels(z, part):
    """Relationship id -> target part of one package part."""
    folder, name = posixpath.split(part)
    path = posixpath.join(folder, "_rels", name + ".rels")
    out = {}
    for rel in ET.fromstring(z.read(path)).findall("pr:Relationship", NS):
        out[rel.get("Id")] = posixpath.normpath(posixpath.join(folder, rel.get("Target")))
    return out


def text_of(node):
    """The plain text of a title (rich text runs joined)."""
    if node is None:
        return None
    return "".join(t.text or "" for t in node.iter("{%s}t" % NS["a"]))


def val(node, path):
    """The val attribute of a child element, or None."""
    child = node.find(path, NS)
    return None if child is None else child.get("val")


def number(node, path):
    v = val(node, path)
    return None if v is None else float(v)


def line_of(ser):
    """How a series is drawn: its line (colour, dash, none) and its marker."""
    ln = ser.find("c:spPr/a:ln", NS)
    line = {"none": False, "colour": None, "dash": None}
    if ln is not None:
        line["none"] = ln.find("a:noFill", NS) is not None
        line["colour"] = val(ln, "a:solidFill/a:srgbClr")
        line["dash"] = val(ln, "a:prstDash")
    marker = ser.find("c:marker", NS)
    mark = {"symbol": None, "size": None, "colour": None}
    if marker is not None:
        mark["symbol"] = val(marker, "c:symbol")
        mark["size"] = number(marker, "c:size")
        mark["colour"] = val(marker, "c:spPr/a:solidFill/a:srgbClr")
    return line, mark


def chart_of(z, chart_part):
    root = ET.fromstring(z.read(chart_part))
    chart = root.find("c:chart", NS)
    plot = chart.find("c:plotArea", NS)
    series = []
    for ser in plot.iter("{%s}ser" % NS["c"]):
        line, marker = line_of(ser)
        series.append({
            "name": ser.findtext("c:tx/c:strRef/c:f", None, NS),
            "x": ser.findtext("c:xVal/c:numRef/c:f", None, NS),
            "y": ser.findtext("c:yVal/c:numRef/c:f", None, NS),
            "line": line,
            "marker": marker,
        })
    value_axes = plot.findall("c:valAx", NS)
    axes = [text_of(ax.find("c:title", NS)) for ax in value_axes]
    scales = [{
        "position": val(ax, "c:axPos"),
        "min": number(ax, "c:scaling/c:min"),
        "max": number(ax, "c:scaling/c:max"),
        "major": number(ax, "c:majorUnit"),
        "crosses": val(ax, "c:crosses"),
    } for ax in value_axes]
    kinds = [child.tag.split("}")[1] for child in plot if child.tag.endswith("Chart")]
    hidden = [int(val(e, "c:idx")) for e in chart.findall("c:legend/c:legendEntry", NS)
              if val(e, "c:delete") in ("1", "true")]
    return {"title": text_of(chart.find("c:title", NS)), "axes": axes, "scales": scales, "kinds": kinds,
            "series": series, "legend_hidden": hidden}


def dump(path):
    z = zipfile.ZipFile(path)
    book = ET.fromstring(z.read("xl/workbook.xml"))
    book_rels = rels(z, "xl/workbook.xml")
    sheets = []
    for s in book.find("m:sheets", NS):
        part = book_rels[s.get(R_ID)]
        entry = {"name": s.get("name"), "hidden": s.get("state") == "hidden"}
        if "/chartsheets/" in part:
            entry["kind"] = "chart"
            drawing_id = ET.fromstring(z.read(part)).find("m:drawing", NS).get(R_ID)
            drawing = rels(z, part)[drawing_id]
            frame = ET.fromstring(z.read(drawing)).iter("{%s}chart" % NS["c"])
            chart_id = next(frame).get(R_ID)
            entry["chart"] = chart_of(z, rels(z, drawing)[chart_id])
        else:
            entry["kind"] = "worksheet"
        sheets.append(entry)
    wb = openpyxl.load_workbook(path, read_only=True)
    data = {}
    for s in sheets:
        if s["kind"] == "worksheet":
            data[s["name"]] = [list(r) for r in wb[s["name"]].iter_rows(values_only=True)]
    props = ET.fromstring(z.read("docProps/core.xml"))
    title = props.findtext("{http://purl.org/dc/elements/1.1/}title")
    return {"sheets": sheets, "data": data, "title": title}


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(dump(sys.argv[2]), f, allow_nan=True)
