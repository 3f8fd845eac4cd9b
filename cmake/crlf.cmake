# cmake -DIN=file -DOUT=file -P crlf.cmake: a text with CR LF line ends, as
# Windows' own editors expect them.
file(READ ${IN} text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
