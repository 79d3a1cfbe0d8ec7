# The files of other projects' libraries that each kind of program links in statically, as
# its compiler finds them: for its notices and its bill of materials (and, for the .deb's
# program, those that it loads).
set(RANDSTR_WINDOWS_LIBRARIES libstdc++.a libgcc.a libgcc_eh.a libssp.a libmingw32.a
    libmingwex.a libmsvcrt.a libwinpthread.a crt2.o)
# The tarball's static Linux program.
set(RANDSTR_STATIC_LIBRARIES libc.a libm.a libstdc++.a libgcc.a libgcc_eh.a)
# The .deb's program, which loads glibc and the GCC runtime from the system: no notices, and
# in its bill of materials the libraries that it is linked with, in the versions built with.
set(RANDSTR_DEB_LIBRARIES libc.so libstdc++.so libgcc_s.so)
