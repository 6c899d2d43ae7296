# Writes a manual page with its version filled in and nothing else changed:
#   cmake -DSOURCE=page.1 -DOUTPUT=build/page.1 -DVERSION=1.0.0 -P fill_version.cmake
# (configure_file would also take the pages' @USER@, @BOARDNAME@ and the other
# macro names of the BBS for variables and blank them.)
file(READ "${SOURCE}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
