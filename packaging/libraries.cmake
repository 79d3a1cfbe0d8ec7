# The files of other projects' libraries that each kind of program links in statically, as
# its compiler finds them: for its notices and its bill of materials (packaging/downloads.sh
# reads these lines too). The .deb's program links none: it loads them from the system.
set(RANDSTR_WINDOWS_LIBRARIES libstdc++.a libgcc.a libgcc_eh.a libssp.a libmingw32.a
    libmingwex.a libmsvcrt.a libwinpthread.a crt2.o)
# The tarball's static Linux program.
set(RANDSTR_STATIC_LIBRARIES libc.a libm.a libstdc++.a libgcc.a libgcc_eh.a)
