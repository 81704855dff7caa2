\ The STRING words.
include harness.fs

TESTING COMPARE
T{ S" abc" S" abc" COMPARE -> 0 }T
T{ S" abc" S" abd" COMPARE -> -1 }T
T{ S" abd" S" abc" COMPARE -> 1 }T
T{ S" ab" S" abc" COMPARE -> -1 }T
T{ S" abc" S" ab" COMPARE -> 1 }T
T{ S" " S" " COMPARE -> 0 }T
T{ S" ABC" S" abc" COMPARE -> -1 }T

TESTING SEARCH /STRING -TRAILING
T{ : S1 S" hello world" ; -> }T
T{ S1 S" wor" SEARCH -> S1 6 /STRING TRUE }T
T{ S1 S" xyz" SEARCH -> S1 FALSE }T
T{ S1 S" " SEARCH -> S1 TRUE }T
T{ S1 S" hello world!" SEARCH -> S1 FALSE }T
T{ S1 S" ld" SEARCH -> S1 9 /STRING TRUE }T
T{ S1 2 /STRING SWAP DROP -> 9 }T
T{ S1 0 /STRING -> S1 }T
T{ : S2 S" ab   " ; S2 -TRAILING -> S2 DROP 2 }T
T{ : S3 S"    " ; S3 -TRAILING SWAP DROP -> 0 }T
T{ S1 -TRAILING -> S1 }T

TESTING BLANK CMOVE CMOVE> SLITERAL
T{ PAD 3 BLANK PAD C@ PAD 2 + C@ -> BL BL }T
T{ S" abcde" PAD SWAP CMOVE PAD PAD 1+ 4 CMOVE PAD 5 S" aaaaa" COMPARE -> 0 }T
T{ S" abcde" PAD SWAP CMOVE PAD PAD 1+ 4 CMOVE> PAD 5 S" aabcd" COMPARE -> 0 }T
T{ S" abcde" PAD SWAP CMOVE PAD 1+ PAD 4 CMOVE> PAD 5 S" eeeee" COMPARE -> 0 }T
T{ : SL [ S" xyz" ] SLITERAL ; SL S" xyz" COMPARE -> 0 }T
T{ : SL0 [ S" " ] SLITERAL ; SL0 SWAP DROP -> 0 }T

.( END OF TESTS) cr
