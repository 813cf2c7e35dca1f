"""Here so that pytest puts this folder on the import path of every test
below it: the console layer's tests and the POSIX program's share
terminal.py, and every end-to-end test takes what the program writes from
expected.py."""
