\ The double-cell words CORE leans on, and exact double-cell arithmetic at the edges.
include harness.fs

0 INVERT CONSTANT MAXU
0 INVERT 1 RSHIFT CONSTANT MAXN
MAXN INVERT CONSTANT MINN

TESTING double numbers D+ D- DNEGATE DABS M+
T{ 1. -> 1 0 }T
T{ -1. -> -1 -1 }T
T{ 1 0 2 0 D+ -> 3 0 }T
T{ -1 0 1 0 D+ -> 0 1 }T
T{ 0 1 1 0 D- -> -1 0 }T
T{ 1 0 DNEGATE -> -1 -1 }T
T{ 0 1 DNEGATE -> 0 -1 }T
T{ -1 -1 DABS -> 1 0 }T
T{ 1 0 5 M+ -> 6 0 }T
T{ -1 0 1 M+ -> 0 1 }T
T{ 0 0 -1 M+ -> -1 -1 }T

TESTING D0= D0< D= D< DU< DMAX DMIN D2* D2/ D>S
T{ 0 0 D0= -> TRUE }T
T{ 0 1 D0= -> FALSE }T
T{ -1 -1 D0< -> TRUE }T
T{ 1 0 D0< -> FALSE }T
T{ 1 0 2 0 D< -> TRUE }T
T{ -1 -1 1 0 D< -> TRUE }T
T{ 1 0 1 0 D= -> TRUE }T
T{ 1 0 1 1 D= -> FALSE }T
T{ -1 -1 1 0 DU< -> FALSE }T
T{ 1 0 -1 -1 DU< -> TRUE }T
T{ 1 0 2 0 DMAX -> 2 0 }T
T{ -1 -1 1 0 DMIN -> -1 -1 }T
T{ 1 0 D2* -> 2 0 }T
T{ -1 0 D2* -> -2 1 }T
T{ 0 1 D2/ SWAP 0< -> 0 TRUE }T
T{ -2 -1 D2/ -> -1 -1 }T
T{ 5 0 D>S -> 5 }T

TESTING 2CONSTANT 2VARIABLE 2LITERAL
T{ 1 2 2CONSTANT 2C 2C -> 1 2 }T
T{ 2VARIABLE 2V 3 4 2V 2! 2V 2@ -> 3 4 }T
T{ : 2L [ 5 6 ] 2LITERAL ; 2L -> 5 6 }T

TESTING exact UM* UM/MOD M* SM/REM FM/MOD */ at the edges
T{ MAXU MAXU UM* -> 1 MAXU 1- }T
T{ MAXU MAXU UM* MAXU UM/MOD -> 0 MAXU }T
T{ MAXU MAXU 1- MAXU UM/MOD -> MAXU 1- MAXU }T
T{ MINN -1 M* -> MINN 0 }T
T{ MINN MINN M* -> 0 MINN NEGATE 1 RSHIFT }T
T{ MINN MAXN M* MAXN SM/REM -> 0 MINN }T
T{ : TOO-BIG MINN S>D -1 FM/MOD ; ' TOO-BIG CATCH -> -11 }T
T{ : TOO-BIG2 0 1 1 UM/MOD ; ' TOO-BIG2 CATCH -> -11 }T
T{ -7 S>D 2 FM/MOD -> 1 -4 }T
T{ -7 S>D 2 SM/REM -> -1 -3 }T
T{ 7 S>D -2 FM/MOD -> -1 -4 }T
T{ MAXN MAXN MAXN */ -> MAXN }T
T{ MINN MAXN MAXN */MOD -> 0 MINN }T
T{ 123456789 987654321 M* 987654321 SM/REM -> 0 123456789 }T

.( END OF TESTS) cr
