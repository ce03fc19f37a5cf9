#include "sessions/desktopindex.h"

#include "model/clock.h"

#include <algorithm>

namespace {

// Below this many changes each is put in place on its own; above it they are sorted together
// and merged in one pass.
constexpr std::size_t kOneByOne = 32;

bool moreRecent(const DesktopIndex::Active &a, const DesktopIndex::Active &b)
{
    return a.ms != b.ms ? a.ms > b.ms : a.file < b.file;
}

// Room for more without doubling: a vector of a hundred thousand records would otherwise keep
// as much again free after its next insertion.
template <typename V> void makeRoom(V &sorted, std::size_t more)
{
    if (sorted.size() + more > sorted.capacity())
        sorted.reserve(sorted.size() + more + sorted.size() / 8 + 16);
}

// Applies the changes gathered since the last look. A record read and dropped again in between
// leaves nothing to do, so the changes of each entry are summed first: an entry's gains and
// losses alternate, and what is left over says whether it came or went.
template <typename V, typename C, typename Less> void apply(V &sorted, C &changes, Less less)
{
    if (changes.empty())
        return;
    std::stable_sort(changes.begin(), changes.end(),
        [&](const auto &a, const auto &b) { return less(a.entry, b.entry); });
    V drop;
    V add;
    for (auto it = changes.cbegin(); it != changes.cend();) {
        int count = 0;
        auto same = it;
        for (; same != changes.cend() && same->entry == it->entry; ++same)
            count += same->count;
        for (; count < 0; ++count)
            drop.push_back(it->entry);
        for (; count > 0; --count)
            add.push_back(it->entry);
        it = same;
    }
    // What the first scan gathered is handed back rather than kept for later changes.
    changes.clear();
    if (changes.capacity() > 4 * kOneByOne)
        changes.shrink_to_fit();

    if (drop.size() <= kOneByOne) {
        for (const auto &entry : drop) {
            const auto at = std::lower_bound(sorted.begin(), sorted.end(), entry, less);
            if (at != sorted.end() && *at == entry)
                sorted.erase(at);
        }
    } else {
        // Sorted already; each dropped entry takes one equal entry with it.
        auto d = drop.cbegin();
        const auto kept = std::remove_if(sorted.begin(), sorted.end(), [&](const auto &entry) {
            while (d != drop.cend() && less(*d, entry))
                ++d;
            if (d != drop.cend() && *d == entry) {
                ++d;
                return true;
            }
            return false;
        });
        sorted.erase(kept, sorted.end());
    }
    makeRoom(sorted, add.size());
    if (add.size() <= kOneByOne) {
        for (const auto &entry : add)
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), entry, less), entry);
    } else {
        const auto old = std::ptrdiff_t(sorted.size());
        sorted.insert(sorted.end(), add.cbegin(), add.cend());
        std::inplace_merge(sorted.begin(), sorted.begin() + old, sorted.end(), less);
    }
}

} // namespace

qint64 DesktopIndex::activityOf(const DesktopStamp &stamp)
{
    static const qint64 distantPastMs = Time::distantPast().toMSecsSinceEpoch();
    return stamp.hasActivity ? stamp.activityMs : distantPastMs;
}

void DesktopIndex::gather(const DesktopStamp &stamp, quint32 file, int count)
{
    m_sessionChanges.push_back({{stamp.session, file}, count});
    if (stamp.hasCliSession)
        m_cliSessionChanges.push_back({{stamp.cliSession, file}, count});
    if (stamp.hasLastAssistantCliSession)
        m_cliSessionChanges.push_back({{stamp.lastAssistantCliSession, file}, count});
    m_activityChanges.push_back({{activityOf(stamp), file}, count});
}

void DesktopIndex::add(quint32 file, const DesktopStamp &stamp)
{
    gather(stamp, file, 1);
}

void DesktopIndex::remove(quint32 file, const DesktopStamp &stamp)
{
    gather(stamp, file, -1);
}

void DesktopIndex::settle()
{
    apply(m_bySession, m_sessionChanges, std::less<Entry>());
    apply(m_byCliSession, m_cliSessionChanges, std::less<Entry>());
    apply(m_byActivity, m_activityChanges, moreRecent);
}

std::size_t DesktopIndex::bytes() const
{
    return sizeof(*this) + m_bySession.capacity() * sizeof(Entry)
        + m_byCliSession.capacity() * sizeof(Entry) + m_byActivity.capacity() * sizeof(Active)
        + m_sessionChanges.capacity() * sizeof(Change<Entry>)
        + m_cliSessionChanges.capacity() * sizeof(Change<Entry>)
        + m_activityChanges.capacity() * sizeof(Change<Active>);
}
