// The caller on a telnet socket that the host has handed to the door: the
// console reads and writes that socket, and libtelnet takes the telnet
// protocol off the caller's bytes on the way in and puts it on the way out.
#pragma once

// Moves the console onto the socket when fd is an open stream socket; false
// (the console stays on standard input and output) when it is not.
bool telnet_line_attach(int fd);
