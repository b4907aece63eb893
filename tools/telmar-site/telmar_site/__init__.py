"""The TELMAR site tool: sites, their databases and, for PostgreSQL, their
servers, certificates and stations."""
