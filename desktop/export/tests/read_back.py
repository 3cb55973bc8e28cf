#!/usr/bin/env python3
"""Reads an exported file back with readers that are not ours and prints what
they see as JSON: read_back.py dta|sav|xlsx|csv FILE [SPSS SYNTAX]."""
import csv
import io
import json
import math
import os
import subprocess
import sys
import tempfile


def clean(value):
    if isinstance(value, float) and math.isnan(value):
        return None
    if hasattr(value, "isoformat"):  # dates and times
        return None if str(value) == "NaT" else value.isoformat()
    if hasattr(value, "item"):  # numpy scalars
        value = value.item()
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


# Stata's long keeps its missing values above 2,147,483,620: . then .a to .z.
STATA_MISSING = 2147483621


def stata(path, missing=False):
    import pandas
    # Two readers: one that reads the labels first loses the strLs, and one that
    # reads no rows is closed by then.
    with pandas.read_stata(path, iterator=True, convert_categoricals=False) as reader:
        variable_labels = reader.variable_labels()
        value_labels, missing_labels = {}, {}
        for name, labels in reader.value_labels().items():
            value_labels[name] = {str(k): v for k, v in labels.items() if k < STATA_MISSING}
            tagged = {"." + chr(ord("a") + k - STATA_MISSING - 1): v for k, v in labels.items() if k > STATA_MISSING}
            if tagged:
                missing_labels[name] = tagged
    # dta-missing: a missing value as Stata shows it (".", ".d"), not as None.
    with pandas.read_stata(path, iterator=True, convert_categoricals=False, convert_missing=missing) as reader:
        frame = reader.read()
        formats = dict(zip(frame.columns, getattr(reader, "fmtlist", None) or getattr(reader, "_fmtlist")))
        storage = {name: str(t) for name, t in zip(frame.columns, reader.typlist)}
    rows = [[clean(v) if not isinstance(v, str) else v for v in row] for row in frame.itertuples(index=False)]
    rows = [[None if v == "" else v for v in row] for row in rows]
    if missing:
        rows = [[v.string if type(v).__name__ == "StataMissingValue" else v for v in row] for row in rows]
    return {"columns": list(frame.columns), "rows": rows, "variable_labels": variable_labels,
            "value_labels": value_labels, "missing_labels": missing_labels, "formats": formats, "storage": storage}


# pspp speaks and writes numbers in the desktop's locale: the readings are
# compared in one that writes "." and English, whatever the suite runs under.
PLAIN_LOCALE = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", LANGUAGE="")


def spss(path, extra=""):
    with tempfile.TemporaryDirectory() as folder:
        values, labels = os.path.join(folder, "values.csv"), os.path.join(folder, "labels.csv")
        subprocess.run(["pspp-convert", path, values], check=True, env=PLAIN_LOCALE)
        subprocess.run(["pspp-convert", "--labels", path, labels], check=True, env=PLAIN_LOCALE)
        syntax = os.path.join(folder, "show.sps")
        with open(syntax, "w", encoding="utf-8") as f:
            f.write("GET FILE='%s'.\nDISPLAY DICTIONARY.\n%s\n" % (path.replace("'", "''"), extra))
        dictionary = subprocess.run(["pspp", "-O", "format=txt", "-o", "-", syntax], check=True,
                                    capture_output=True, text=True, env=PLAIN_LOCALE).stdout
        read = lambda name: list(csv.reader(io.open(name, encoding="utf-8", newline="")))
        value_rows, label_rows = read(values), read(labels)
    return {"columns": value_rows[0], "rows": value_rows[1:], "labelled": label_rows[1:], "dictionary": dictionary}


def excel(path):
    import openpyxl
    from openpyxl.utils.escape import unescape
    book = openpyxl.load_workbook(path, read_only=True)
    sheets = {}
    for sheet in book.worksheets:
        # openpyxl leaves the format's escapes (_xHHHH_) in texts: undone as Excel does.
        sheets[sheet.title] = [[unescape(c) if isinstance(c, str) else clean(c) for c in row]
                               for row in sheet.iter_rows(values_only=True)]
    return {"sheets": sheets}


def comma_separated(path):
    with io.open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


kind, path = sys.argv[1], sys.argv[2]
# sav: a third argument is syntax run after DISPLAY DICTIONARY (its output is the dictionary's too).
readers = {"dta": stata, "dta-missing": lambda p: stata(p, True), "sav": spss, "xlsx": excel,
           "csv": comma_separated}
print(json.dumps(readers[kind](path, *sys.argv[3:]), ensure_ascii=False))
