"""Reports on a site's money: `day` gathers the figures of one day,
`layout` sets them out as titled tables, and `as_text`, `as_csv` and
`as_html` write those tables for a terminal, a spreadsheet and a browser."""
