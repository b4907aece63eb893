"""The report for a spreadsheet: each table under its title, a blank row
between them. It starts with a byte order mark so that spreadsheet
programs read the Chinese names as UTF-8."""
import csv
import io


def document(layout):
    out = io.StringIO()
    writer = csv.writer(out)
    writer.writerows([[layout.title], [layout.span], []])
    for table in layout.tables:
        writer.writerows([[table.title], table.headers, *table.rows, []])
    return "\ufeff" + out.getvalue()
