\ The TOOLS words that leave results: conditional interpretation, nested and across lines.
include harness.fs

TESTING [IF] [ELSE] [THEN]
T{ TRUE [IF] 1 [ELSE] 2 [THEN] -> 1 }T
T{ FALSE [IF] 1 [ELSE] 2 [THEN] -> 2 }T
T{ FALSE [IF] 1 [THEN] -> }T
T{ FALSE [IF] 1 [IF] 2 [ELSE] 3 [THEN] [ELSE] 4 [THEN] -> 4 }T
T{ TRUE [IF] FALSE [IF] 2 [ELSE] 3 [THEN] [ELSE] 4 [THEN] -> 3 }T
T{ FALSE [if] 1 [else] 2 [then] -> 2 }T
T{ FALSE [IF]
     1
     [ELSE]
     2
   [THEN] -> 2 }T
T{ TRUE [IF]
     1
   [ELSE]
     2 [IF] nothing here runs [THEN]
   [THEN] -> 1 }T
T{ : CF [ FALSE ] [IF] 1 [ELSE] 2 [THEN] ; CF -> 2 }T

TESTING [DEFINED] [UNDEFINED]
T{ [DEFINED] DUP -> TRUE }T
T{ [UNDEFINED] DUP -> FALSE }T
T{ [DEFINED] NOPE-ZZ -> FALSE }T
T{ [UNDEFINED] NOPE-ZZ -> TRUE }T
T{ : DEFD [DEFINED] DUP LITERAL ; DEFD -> TRUE }T
T{ [UNDEFINED] NOPE-ZZ [IF] : NOPE-ZZ 5 ; [THEN] NOPE-ZZ -> 5 }T

.( END OF TESTS) cr
