"""Backups and restores of a server site's database."""
