\ Loads the Hayes tester (ttester.fs, through tester.fs) on the kit, which has no floating
\ point, and leaves the base decimal for our own word-set tests.
include nofloat.fs
include tester.fs
previous
decimal
