"""Root and the server's OS account: what root does in the folders that
account can write, and how it knows the processes it started there."""
