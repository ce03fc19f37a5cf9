#pragma once

#include <QString>

#include <cstdio>

// Talking to the person at the terminal, for the command line's one-shot actions.
namespace Terminal {

// `line` and a line break, in the terminal's encoding, flushed at once.
void say(std::FILE *stream, const QString &line);
// `text` as it is.
void write(std::FILE *stream, const QString &text);

// A secret (another computer's code): typed without echo after `prompt` on a terminal, else
// the first line of standard input (a script), so that it never appears on a command line.
QString readSecret(const QString &prompt);

} // namespace Terminal
