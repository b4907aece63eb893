"""The report for a terminal: columns lined up, money flush right."""
import unicodedata


def width(text):
    """Columns the text takes in a terminal: a Chinese character takes two."""
    return sum(2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in text)


def padded(text, size, flush_right):
    gap = " " * (size - width(text))
    return gap + text if flush_right else text + gap


def table_lines(table):
    if not table.rows:
        return [table.title, "  none", ""]
    rows = [table.headers, *table.rows]
    sizes = [max(width(row[column]) for row in rows) for column in range(len(table.headers))]
    lines = ["  " + "  ".join(padded(text, sizes[column], column in table.numeric)
                              for column, text in enumerate(row)).rstrip() for row in rows]
    return [table.title, *lines, ""]


def document(layout):
    lines = [layout.title, layout.span, ""]
    for table in layout.tables:
        lines += table_lines(table)
    return "\n".join(lines)
