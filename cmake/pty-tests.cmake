# pty: tests
