#!/usr/bin/python3
"""Writes a folder of CSV sheets as a spreadsheet file, as a survey designer's
program would store it, for the tests that read the same workbook in every
form.

usage: write_workbook.py FOLDER OUTPUT.xlsx|OUTPUT.ods [--date SHEET!CELL]

Cells holding whole or decimal numbers become number cells, yes/no in a
required column stay texts. .xlsx is written by openpyxl (shared strings, a
number format per cell); .ods is written here (zip and content.xml, with the
repeated and covered cells a spreadsheet program leaves) since no
spreadsheet program is installed for it. --date puts a date into that cell.
"""
import csv
import datetime
import os
import sys
import zipfile
from xml.sax.saxutils import escape, quoteattr


def sheets(folder):
    for name in sorted(os.listdir(folder)):
        if name.lower().endswith(".csv"):
            with open(os.path.join(folder, name), newline="", encoding="utf-8-sig") as f:
                yield name[:-4], list(csv.reader(f))


def typed(text):
    try:
        return int(text)
    except ValueError:
        pass
    try:
        if "." in text and text.strip() == text:
            return float(text)
    except ValueError:
        pass
    return text


def cell_place(date):
    sheet, cell = date.split("!")
    column = 0
    i = 0
    while cell[i].isalpha():
        column = column * 26 + ord(cell[i].upper()) - ord("A") + 1
        i += 1
    return sheet, int(cell[i:]), column


def write_xlsx(folder, output, date):
    from openpyxl import Workbook

    book = Workbook()
    book.remove(book.active)
    for name, rows in sheets(folder):
        sheet = book.create_sheet(name)
        for row in rows:
            sheet.append([typed(v) if v != "" else None for v in row])
        if date and date[0] == name:
            sheet.cell(row=date[1], column=date[2]).value = datetime.date(2027, 1, 4)
    book.save(output)


def write_ods(folder, output, date):
    body = []
    for name, rows in sheets(folder):
        body.append("<table:table table:name=%s>" % quoteattr(name))
        for r, row in enumerate(rows, 1):
            body.append("<table:table-row>")
            empty = 0
            for c, value in enumerate(row, 1):
                if date and date[0] == name and date[1:] == (r, c):
                    body.append('<table:table-cell office:value-type="date" office:date-value="2027-01-04">'
                                "<text:p>04.01.27</text:p></table:table-cell>")
                    continue
                if value == "":
                    empty += 1
                    continue
                if empty:
                    body.append('<table:table-cell table:number-columns-repeated="%d"/>' % empty)
                    empty = 0
                v = typed(value)
                if isinstance(v, str):
                    # Double blanks as a spreadsheet stores them, and a note that is no part of the value.
                    text = escape(v).replace("  ", ' <text:s text:c="1"/>')
                    body.append('<table:table-cell office:value-type="string"><office:annotation><text:p>note'
                                "</text:p></office:annotation><text:p>%s</text:p></table:table-cell>" % text)
                else:
                    body.append('<table:table-cell office:value-type="float" office:value="%r"><text:p>%s'
                                "</text:p></table:table-cell>" % (v, v))
            body.append('<table:table-cell table:number-columns-repeated="1000"/><table:covered-table-cell>'
                        "<text:p>merged</text:p></table:covered-table-cell></table:table-row>")
        body.append('<table:table-row table:number-rows-repeated="1048000"><table:table-cell '
                    'table:number-columns-repeated="1024"/></table:table-row></table:table>')
    content = ('<?xml version="1.0" encoding="UTF-8"?>'
               '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
               "<office:body><office:spreadsheet>%s</office:spreadsheet></office:body>"
               "</office:document-content>" % "".join(body))
    with zipfile.ZipFile(output, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)


def main():
    folder, output = sys.argv[1], sys.argv[2]
    date = cell_place(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--date" else None
    (write_ods if output.endswith(".ods") else write_xlsx)(folder, output, date)


if __name__ == "__main__":
    main()
