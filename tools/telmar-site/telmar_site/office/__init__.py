"""The card office: cards and the money on them outside a posting."""
