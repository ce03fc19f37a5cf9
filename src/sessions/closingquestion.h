#pragma once

#include <QString>

#include <optional>

namespace Transcript {

// The question the transcript's last turn put to the user through a wrap-up tool (a tool whose
// name ends in "wrap_up", with the question under "ask"), if any. Reads at most the last
// 8,000,000 bytes of the file, which must be a regular file.
std::optional<QString> closingQuestion(const QString &transcriptPath);

} // namespace Transcript
