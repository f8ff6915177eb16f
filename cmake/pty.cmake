# pty: modules
