#!/usr/bin/python3
"""Prints the first sheet of an Excel 97-2003 workbook as JSON rows of [type, value] cells."""
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
rows = []
for r in range(sheet.nrows):
    row = []
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        kind = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_EMPTY: "empty", xlrd.XL_CELL_NUMBER: "number"}.get(cell.ctype, "other")
        row.append([kind, cell.value if kind != "number" else repr(cell.value)])
    while row and row[-1][0] == "empty":
        row.pop()
    rows.append(row)
json.dump(rows, sys.stdout, ensure_ascii=True)
