#pragma once

#include <QtGlobal>

// A TCP port nothing listens on now, for a server a test starts (the real executable's --port).
quint16 freePort();
