"""What a monitor asks of a site: one verdict with every check's figure
(status) and the same figures as Prometheus metrics (metrics)."""
