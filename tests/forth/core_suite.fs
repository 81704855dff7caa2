\ The Hayes core tests and the postpone tests from the same suite.
include nofloat.fs
include tester.fs
previous
include coretest.fs
include postpone.fs
.( END OF TESTS) cr
