#pragma once

#include "places/sessiongoer.h"

#include <QProcessEnvironment>

class XvfbDisplay;

// What the tests of going to a session share.
namespace PlaceTesting {

// Goes to `place` (of the project "webshop") with a goer in `env`, and waits for the outcome;
// "no answer" when none came within 20 seconds.
SessionGoer::Outcome goThere(const SessionPlace &place, const QProcessEnvironment &env);

// Starts openbox, an EWMH window manager, on `display`; true once it has taken the display.
bool startWindowManager(XvfbDisplay &display);

} // namespace PlaceTesting
