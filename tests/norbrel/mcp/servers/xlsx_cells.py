"""Opens each workbook named on the command line with openpyxl and prints one
JSON list: per workbook its sheet titles, the archive's entry names in order,
the shared-string table and, per row, the cells present in the sheet with the
value openpyxl read, its data type, whether it is bold and the raw <v> text."""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def describe(path):
    with zipfile.ZipFile(path) as archive:
        entries = archive.namelist()
        sst = ET.fromstring(archive.read("xl/sharedStrings.xml"))
        sheet = ET.fromstring(archive.read("xl/worksheets/sheet1.xml"))
    raw = {c.get("r"): c.findtext(MAIN + "v") for c in sheet.iter(MAIN + "c")}
    workbook = openpyxl.load_workbook(path)
    ws = workbook.worksheets[0]
    rows = {}
    for (r, col), cell in sorted(ws._cells.items()):
        rows.setdefault(r, []).append({
            "ref": cell.coordinate,
            "value": cell.value,
            "type": cell.data_type,
            "bold": bool(cell.font.b),
            "raw": raw.get(cell.coordinate),
        })
    return {
        "sheets": workbook.sheetnames,
        "entries": entries,
        "sharedStrings": [si.findtext(MAIN + "t") for si in sst.iter(MAIN + "si")],
        "sharedCount": sst.get("count"),
        "uniqueCount": sst.get("uniqueCount"),
        "rows": [rows[r] for r in sorted(rows)],
    }


print(json.dumps([describe(p) for p in sys.argv[1:]]))
