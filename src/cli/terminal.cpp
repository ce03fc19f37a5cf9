/*
 * Writes text to a stream in the local encoding and reads one secret line from standard input. The
 * prompt goes to standard error, which leaves standard output to results.
 */
#include "cli/terminal.h"

#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace Terminal {

void write(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void say(std::FILE *stream, const QString &line)
{
    write(stream, line + QLatin1Char('\n'));
}

QString readSecret(const QString &prompt)
{
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved {};
    bool quiet = false;
    if (terminal) {
        write(stderr, prompt);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios noEcho = saved;
            noEcho.c_lflag &= ~tcflag_t(ECHO);
            quiet = ::tcsetattr(STDIN_FILENO, TCSANOW, &noEcho) == 0;
        }
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // With echo off the Enter key is not shown either, so the line break is written here.
    if (terminal)
        write(stderr, QStringLiteral("\n"));
    // End of input without text gives an empty string.
    return QString::fromLocal8Bit(line.c_str()).trimmed();
}

} // namespace Terminal
