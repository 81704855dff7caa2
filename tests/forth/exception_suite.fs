\ The EXCEPTION words: catch and throw, abort and abort", and the kit's own errors caught.
include harness.fs

TESTING CATCH THROW
T{ : T1 9 ; ' T1 CATCH -> 9 0 }T
T{ : T2 8 THROW ; 1 2 ' T2 CATCH -> 1 2 8 }T
T{ : T3 1 2 3 7 THROW ; 5 ' T3 CATCH -> 5 7 }T
T{ : T4 0 THROW 4 ; ' T4 CATCH -> 4 0 }T
T{ : T5 ['] T2 CATCH ; T5 -> 8 }T
T{ : T6 ['] T2 CATCH DROP 3 THROW ; ' T6 CATCH -> 3 }T
T{ : T7 ['] T2 CATCH THROW ; ' T7 CATCH -> 8 }T
T{ : T8 ['] T1 CATCH ['] T2 CATCH ; T8 -> 9 0 8 }T
T{ : T9 2 >R 1 THROW ; 4 ' T9 CATCH -> 4 1 }T
T{ : T10 5 0 DO I 3 = IF I THROW THEN LOOP ; ' T10 CATCH -> 3 }T
T{ 9 ' DROP CATCH -> 0 }T

TESTING ABORT ABORT"
T{ ' ABORT CATCH -> -1 }T
T{ : AQ ABORT" not shown" ; -> }T
T{ 0 ' AQ CATCH -> 0 }T
T{ : AQ2 1 ABORT" not shown" ; 7 ' AQ2 CATCH -> 7 -2 }T

TESTING the kit's own errors as throw codes
: EV-CATCH ['] EVALUATE CATCH NIP NIP ;
T{ S" undefined-word-zz" EV-CATCH -> -13 }T
T{ : DZ 1 0 / ; ' DZ CATCH -> -10 }T
T{ : DZ2 1 0 MOD ; ' DZ2 CATCH -> -10 }T
T{ : DZ3 1 0 0 UM/MOD ; ' DZ3 CATCH -> -10 }T
T{ ' DROP CATCH -> -4 }T
T{ : DEEP RECURSE ; ' DEEP CATCH -> -5 }T
T{ : FILLS BEGIN 1 AGAIN ; ' FILLS CATCH -> -3 }T
T{ S" if" EV-CATCH -> -14 }T
T{ S" ' nothing-zz" EV-CATCH -> -13 }T
T{ : NESTED S" 1 2 + 5 THROW" EVALUATE ; ' NESTED CATCH -> 5 }T

.( END OF TESTS) cr
