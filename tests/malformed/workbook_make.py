#!/usr/bin/python3
"""Writes the damaged input workbooks of workbook/ (run from anywhere; the files are committed).

Each file shows one defect that the workbook reader must turn into a clean failure (or read):
    python3 tests/malformed/workbook_make.py
"""
import os
import struct
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "workbook")
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def sheet(data):
    return f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}"><sheetData>{data}</sheetData></worksheet>'


def parts(sheet_data, shared='<si><t>F01</t></si>', sheet_name="F01"):
    """The parts of a workbook with one sheet holding `sheet_data` and the shared strings `shared`."""
    return {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types '
        'xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
        f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
        f'<sheet name="{sheet_name}" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">'
        f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet(sheet_data),
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}">{shared}</sst>',
    }


def write(name, members):
    path = os.path.join(HERE, name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for member, text in members.items():
            info = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode("utf-8") if isinstance(text, str) else text, compresslevel=9)
    return path


def set_uncompressed_size(path, member, size):
    """Rewrites the inflated size that the local header and the directory give for `member`."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    name = member.encode()
    pos = 0
    while (pos := data.find(b"PK\x03\x04", pos)) >= 0:
        if data[pos + 30:pos + 30 + len(name)] == name:
            struct.pack_into("<I", data, pos + 22, size)
        pos += 4
    pos = 0
    while (pos := data.find(b"PK\x01\x02", pos)) >= 0:
        if data[pos + 46:pos + 46 + len(name)] == name:
            struct.pack_into("<I", data, pos + 24, size)
        pos += 4
    with open(path, "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)
    cell = '<row r="35"><c r="D35"><v>3</v></c></row>'
    # One cell at the last place a sheet has: a grid of every row at full width would not fit in memory.
    write("far_cell.xlsx", parts(cell + '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>'))
    # Parts that inflate about a thousandfold: 32 MiB of blanks in the sheet, and in the shared strings.
    write("bomb_sheet.xlsx", parts(cell + " " * (32 << 20)))
    write("bomb_shared_strings.xlsx", parts(cell, "<si><t>a</t></si>" + " " * (32 << 20)))
    # The directory understates the inflated size of the sheet (the data inflate further), or overstates it.
    path = write("size_understated.xlsx", parts(cell + " " * (4 << 20)))
    set_uncompressed_size(path, "xl/worksheets/sheet1.xml", 100)
    path = write("size_overstated.xlsx", parts(cell))
    set_uncompressed_size(path, "xl/worksheets/sheet1.xml", 0xFFFFFFF0)
    # A package cut short: no central directory.
    with open(write("truncated_package.xlsx", parts(cell)), "rb+") as f:
        f.truncate(os.path.getsize(f.name) * 2 // 3)
    # Elements nested a hundred thousand deep inside a cell.
    write("deep_nesting.xlsx", parts('<row r="1"><c r="A1"><v>1</v>' + "<x>" * 100000 + "</x>" * 100000 + "</c></row>"))
    # A cell beyond the last column, a row beyond the last row, a shared string that is not there.
    write("cell_beyond_last_column.xlsx", parts('<row r="1"><c r="XFE1"><v>1</v></c></row>'))
    write("row_beyond_last_row.xlsx", parts('<row r="1048577"><c><v>1</v></c></row>'))
    write("missing_shared_string.xlsx", parts('<row r="1"><c r="A1" t="s"><v>99999999999999999999</v></c></row>'))
    # A long shared string repeated by 20000 cells: 17 GiB of text if every cell held a copy.
    cells = "".join(f'<row r="{r}">' + "".join(f'<c r="{c}{r}" t="s"><v>0</v></c>' for c in "ABCDEFGHIJ") + "</row>"
                    for r in range(1, 2001))
    write("repeated_shared_string.xlsx", parts(cells, "<si><t>" + "a" * (900 << 10) + "</t></si>"))
    # The workbook names its sheet part through a relationship that does not exist.
    members = parts(cell)
    members["xl/workbook.xml"] = members["xl/workbook.xml"].replace('r:id="rId1"', 'r:id="rId9"')
    write("sheet_without_part.xlsx", members)


if __name__ == "__main__":
    main()
