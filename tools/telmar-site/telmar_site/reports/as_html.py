"""The report as one self-contained page: its style and its charts inline,
no script, nothing fetched from anywhere, so it opens in any browser and
can be mailed as it is."""
from html import escape

from .charts import bar_chart

STYLE = """
body { font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", "PingFang SC", sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
h2 { font-size: 1.1em; margin: 1.6em 0 0.4em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.15em 0.6em; text-align: left; white-space: nowrap; }
th { background: #eee; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
td.alert { color: #b00; font-weight: bold; }
p.none { color: #666; margin-left: 1em; }
svg.chart text { font-size: 12px; fill: #222; }
svg.chart rect.charge { fill: #3b6ea8; }
svg.chart rect.credit { fill: #c0692b; }
"""


def cell(text, numeric):
    kind = "alert" if text.startswith("NO:") else "number" if numeric else ""
    return f'<td class="{kind}">{escape(text)}</td>' if kind else f"<td>{escape(text)}</td>"


def table_html(table):
    if not table.rows:
        return f'<h2>{escape(table.title)}</h2>\n<p class="none">none</p>'
    head = "".join(f"<th>{escape(header)}</th>" for header in table.headers)
    body = "\n".join("<tr>" + "".join(cell(text, column in table.numeric) for column, text in enumerate(row))
                     + "</tr>" for row in table.rows)
    return f"<h2>{escape(table.title)}</h2>\n<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n{body}\n</tbody>\n</table>"


def charts_html(report):
    hours = [(f"{hour:02d}:00", amount) for hour, amount in enumerate(report.per_hour)]
    stations = [(line.key, line.amount_in) for line in report.by_station.lines]
    return (f"<h2>Payments per hour</h2>\n{bar_chart('Amount posted per hour', hours)}\n"
            f"<h2>Payments per station</h2>\n{bar_chart('Amount posted per station', stations)}")


def page(layout, report):
    tables = "\n".join(table_html(table) for table in layout.tables)
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{escape(layout.title)}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>{escape(layout.title)}</h1>
<p>{escape(layout.span)}</p>
{charts_html(report)}
{tables}
</body>
</html>
"""
