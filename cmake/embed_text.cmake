# Turns a text file into a C++ header holding it as a string constant.
# Usage: cmake -DIN=file -DOUT=header -DNAME=identifier -P embed_text.cmake
file(READ ${IN} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#pragma once\nstatic const char ${NAME}[] = {${bytes} 0};\n")
