"""The site's database: SQLite or PostgreSQL, its server, schema and upgrades."""
