"""Bar charts as inline SVG: nothing to fetch, nothing to run."""
from decimal import Decimal
from html import escape

from .day import ZERO, money

LABEL_WIDTH = 190
BAR_SPACE = 430
ROW_HEIGHT = 20
VALUE_WIDTH = 110


def bar(index, label, amount, largest):
    """One row: the label, a bar as long as the amount is large, the amount."""
    y = index * ROW_HEIGHT
    length = float(abs(amount) / largest) * BAR_SPACE
    kind = "credit" if amount < ZERO else "charge"
    return (f'<text x="{LABEL_WIDTH - 8}" y="{y + 14}" text-anchor="end">{escape(label)}</text>'
            f'<rect class="{kind}" x="{LABEL_WIDTH}" y="{y + 3}" width="{length:.1f}" height="{ROW_HEIGHT - 6}"/>'
            f'<text x="{LABEL_WIDTH + length + 6:.1f}" y="{y + 14}">{money(amount)}</text>')


def bar_chart(title, bars):
    """bars: (label, amount) pairs, one horizontal bar each; a credit's bar
    has its own colour."""
    largest = max((abs(amount) for _, amount in bars), default=ZERO) or Decimal(1)
    chart_width = LABEL_WIDTH + BAR_SPACE + VALUE_WIDTH
    height = max(len(bars), 1) * ROW_HEIGHT
    rows = "".join(bar(index, label, amount, largest) for index, (label, amount) in enumerate(bars))
    return (f'<svg class="chart" width="{chart_width}" height="{height}" viewBox="0 0 {chart_width} {height}"'
            f' role="img"><title>{escape(title)}</title>{rows}</svg>')
