"""Who may connect: the site's certificate authority and enrolled stations."""
