#pragma once

namespace DisplayProbe {

// Whether a graphical session can be reached. Creating a QApplication without one aborts the
// process, so this is decided before any is made.
bool hasDisplay();

} // namespace DisplayProbe
