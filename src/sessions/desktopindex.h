#pragma once

#include "sessions/desktopstamp.h"

#include <QStringView>

#include <cstddef>
#include <utility>
#include <vector>

// Where the kept desktop records are found without looking at each of them: by the hash of
// their session id, by the hashes of their CLI session ids, and in order of activity. Each is
// a sorted vector of a few bytes a record. Changes are gathered as the files are read and
// applied together at the next look, so that the first scan's thousands of records are sorted
// once rather than inserted one by one.
class DesktopIndex
{
public:
    // One record in the order of activity.
    struct Active
    {
        // Its activity in milliseconds since 1970, the distant past when it has none.
        qint64 ms = 0;
        quint32 file = 0;

        bool operator==(const Active &) const = default;
    };

    void add(quint32 file, const DesktopStamp &stamp);
    void remove(quint32 file, const DesktopStamp &stamp);

    // Calls `found(file)` for each record whose session id hashes as `id` does.
    template <typename F> void forSession(QStringView id, F found)
    {
        settle();
        forHash(m_bySession, DesktopStamp::hashOf(id), found);
    }
    // Calls `found(file)` for each record whose CLI session id or last assistant's CLI session id
    // hashes as `id` does (twice when both do).
    template <typename F> void forCliSession(QStringView id, F found)
    {
        settle();
        forHash(m_byCliSession, DesktopStamp::hashOf(id), found);
    }
    // Every record, the most recently active first; among equal times by file.
    const std::vector<Active> &byActivity()
    {
        settle();
        return m_byActivity;
    }

    // How many records it holds.
    qsizetype size()
    {
        settle();
        return qsizetype(m_byActivity.size());
    }
    // The bytes the index takes, its gathered changes included.
    std::size_t bytes() const;

private:
    using Entry = std::pair<quint32, quint32>; // hash, file

    static qint64 activityOf(const DesktopStamp &stamp);
    template <typename F>
    static void forHash(const std::vector<Entry> &entries, quint32 hash, F found)
    {
        auto it = std::lower_bound(entries.cbegin(), entries.cend(), Entry(hash, 0));
        for (; it != entries.cend() && it->first == hash; ++it)
            found(it->second);
    }
    // An entry gained (+1) or lost (-1) since the last look.
    template <typename E> struct Change
    {
        E entry;
        int count = 0;
    };
    void gather(const DesktopStamp &stamp, quint32 file, int count);
    void settle();

    std::vector<Entry> m_bySession;
    std::vector<Entry> m_byCliSession;
    std::vector<Active> m_byActivity;
    std::vector<Change<Entry>> m_sessionChanges;
    std::vector<Change<Entry>> m_cliSessionChanges;
    std::vector<Change<Active>> m_activityChanges;
};
