// A name or a text from outside (a path, a scene file's words) as a message
// shows it: one line that a terminal prints as it stands, whatever bytes
// came in.
#pragma once

#include <string>

// text with every byte or character that would break the line, move or
// recolour a terminal's text, or turn its direction written out: control
// characters as \n, \r, \t or \xNN, DEL as \x7f, C1 controls and the
// bidirectional and line-separating marks as \uNNNN, bytes that are not
// UTF-8 as \xNN. Printable text, UTF-8 letters included, is kept as it is,
// so that a text already written out comes back unchanged.
std::string printable(const std::string &text);
