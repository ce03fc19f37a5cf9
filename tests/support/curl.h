#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// Requests from outside the test's process, with curl: the way another program, or another
// user of this computer, reaches the app.
namespace Curl {

struct Answer
{
    // 0 when no answer came.
    int status = 0;
    QByteArray body;
};

// One request of at most 5 seconds with curl's `args` (the address among them), as `user`
// (through setpriv: another user of this computer) when given.
Answer run(const QStringList &args, std::optional<int> user = std::nullopt);

} // namespace Curl
