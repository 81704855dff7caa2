\ The kit has no floating point, but ttester.fs compiles a few words that name float words even
\ on such a system (it never runs them there). These stand-ins let it load; they live in their
\ own word list, which leaves the search order (previous) once the tester is in.
vocabulary float-stand-ins
also float-stand-ins definitions
: 0e ;  : fdrop ;  : f@ ;  : fconf= ;
previous definitions
also float-stand-ins
