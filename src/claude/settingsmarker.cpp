/*
 * Caches one yes-or-no answer about a file, tied to the identity seen when it was last read.
 */
#include "claude/settingsmarker.h"

#include "claude/claudecode.h"
#include "platform/boundedfile.h"

SettingsMarker::SettingsMarker(const QString &settingsFile)
    : m_path(settingsFile)
{
}

bool SettingsMarker::present()
{
    const std::optional<FileIdentity> identity = BoundedFile::identity(m_path);
    if (identity && m_identity && *identity == *m_identity && m_settled)
        return m_present;
    FileIdentity read;
    const std::optional<QByteArray> bytes
        = BoundedFile::read(m_path, ClaudeCode::maxSettingsBytes, &read);
    // A failed read keeps the stat's identity, so an unreadable file is not tried again once that
    // identity has settled.
    m_identity = bytes ? std::optional(read) : identity;
    m_settled = m_identity && m_identity->isSettled(FileClock::nowNs());
    m_present = bytes && ClaudeCode::textHasMarker(*bytes);
    return m_present;
}
