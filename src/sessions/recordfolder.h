#pragma once

#include "platform/boundedfile.h"
#include "platform/directorywatch.h"
#include "platform/fileidentity.h"
#include "platform/folder.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// The parsed records of the matching files below a folder, kept between refreshes. A refresh
// lists again only the folders the watch says changed, and reads again only the files whose
// identity changed (or that were read so soon after a write that a rewrite of the same size
// could hide in the same clock tick); everything else is taken from what was read before. The
// records come in the order a fresh walk gives: each folder in listing order, a subfolder's
// records where the subfolder is listed, links to folders never followed, at most `maxDepth`
// levels down, among each folder's first BoundedFile::maxFolderEntries entries, only regular
// files (or links to them) of at most `maxBytes`.
//
// A folder may hold a year of records, so each file is kept in a few dozen bytes: its name in
// one block of names per folder, its identity as a digest, and its record `T` as the caller
// chose to keep it (small for records that are only ranked, whole for the few live ones). A
// refresh may be given a budget, so that a first read of tens of thousands of files is done
// over several calls while the event loop runs in between; each file gets an id that stays
// while the file does, and the caller is told of every record that came, changed or went.
template <typename T> class RecordFolder
{
public:
    using Parse = std::function<std::optional<T>(const QByteArray &bytes)>;
    // Told of each file read, in the order they are read: its record before and now (null when
    // there was none, or is none: gone, unreadable, unusable) and the bytes read (empty when
    // none). Called before the call that read the file returns.
    using Changed = std::function<void(
        quint32 file, const T *before, const T *after, const QByteArray &bytes)>;

    // How the folder is kept: tests change both to reach every path.
    struct Options
    {
        // False lists every folder on every refresh, as when the system gives no watches.
        bool watch = true;
        // How long after its last write a file read is trusted; see FileIdentity::isSettled.
        qint64 settleNs = FileIdentity::defaultSettleNs;
    };

    // No bound on the work of one refresh.
    static constexpr qint64 unlimited = std::numeric_limits<qint64>::max();
    // Listing a folder costs one unit of a budget per this many entries; a file read costs one.
    static constexpr qint64 entriesPerUnit = 64;

    RecordFolder(const QString &root, int maxDepth, BoundedFile::NameFilter wanted, qint64 maxBytes,
        Parse parse, const Options &options = {}, Changed changed = {})
        : m_rootPath(root)
        , m_maxDepth(maxDepth)
        , m_wanted(wanted)
        , m_maxBytes(maxBytes)
        , m_parse(std::move(parse))
        , m_changed(std::move(changed))
        , m_options(options)
    {
    }
    RecordFolder(const RecordFolder &) = delete;
    RecordFolder &operator=(const RecordFolder &) = delete;

    // Brings the records up to date. `recheckRemote` lists every folder and checks every file
    // again when the folder lies where a watch cannot see every change (a network file system).
    // At most about `budget` units of work are done (see entriesPerUnit); what is left is done
    // by the next calls, which go on where this one stopped. True when the records changed.
    bool refresh(bool recheckRemote = false, qint64 budget = unlimited)
    {
        m_budget = budget;
        m_deferred = false;
        m_recordsChanged = false;
        // A refresh that goes on with an unfinished one neither starts the listing over nor
        // reads again what it read moments ago.
        m_continuing = !m_complete && m_root;
        Folder root = Folder::open(m_rootPath);
        const std::optional<FileIdentity> rootIdentity = root.identity();
        if (!rootIdentity) {
            m_complete = true;
            if (!m_root)
                return false;
            drop();
            return true;
        }
        bool overflowed = false;
        std::vector<DirectoryWatch::Event> events = m_watch.drain(overflowed);
        if (!m_root || !sameFolder(m_root->identity, *rootIdentity)) {
            drop();
            m_continuing = false;
            m_root = std::make_unique<Dir>();
            m_root->identity = *rootIdentity;
            m_local = root.isLocal();
            watch(*m_root, root);
            m_root->dirty = true;
        } else {
            const bool all = overflowed
                || (!m_continuing && ((recheckRemote && !m_local) || !m_watchComplete));
            if (all)
                markAll(*m_root);
            for (const DirectoryWatch::Event &event : events)
                note(event);
            // Nothing happened and nothing is uncertain: nothing to look at.
            if (!all && events.empty() && !m_continuing && m_links == 0 && m_unsettled == 0)
                return false;
        }
        ++m_generation;
        const qint64 now = FileClock::nowNs();
        process(
            *m_root, [&root]() -> const Folder & { return root; }, 0, now);
        m_complete = !m_deferred;
        return m_recordsChanged;
    }

    // Whether the last refresh did all there was to do, so that forEach() meets every file.
    bool isComplete() const { return m_complete; }

    // Calls `visit(file, record)` for every usable record, in walk order.
    template <typename F> void forEach(F &&visit) const
    {
        if (m_root)
            visitAll(*m_root, visit);
    }
    // Whether a fresh walk meets file `a` before file `b`.
    bool walksBefore(quint32 a, quint32 b) const
    {
        std::array<quint32, kMaxKey> keyA {};
        std::array<quint32, kMaxKey> keyB {};
        const std::size_t lengthA = walkKey(a, keyA);
        const std::size_t lengthB = walkKey(b, keyB);
        return std::lexicographical_compare(
            keyA.cbegin(), keyA.cbegin() + lengthA, keyB.cbegin(), keyB.cbegin() + lengthB);
    }

    struct Reread
    {
        // What the file holds now; none when it is gone or cannot be read.
        std::optional<QByteArray> bytes;
        // It no longer holds what was kept of it: the change was applied and told, as a
        // refresh would have.
        bool changed = false;
    };
    // Reads `file` again, for what was not kept of it. A file whose identity shows it unchanged
    // since it was read is taken as it was; any other is parsed and compared.
    Reread readAgain(quint32 file)
    {
        if (file >= m_slots.size() || !m_slots[file].dir || !m_root)
            return {};
        std::vector<const Dir *> chain;
        for (const Dir *dir = m_slots[file].dir; dir; dir = dir->parent)
            chain.push_back(dir);
        Folder folder = Folder::open(m_rootPath);
        // The very folders that were listed, entered as a walk enters them, or nothing: a
        // folder swapped meanwhile is for the next refresh to sort out.
        for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
            if (it != chain.crbegin())
                folder = folder.child((*it)->name);
            const std::optional<FileIdentity> identity = folder.identity();
            if (!identity || !sameFolder(*identity, (*it)->identity))
                return {};
        }
        const QByteArray name(nameOf(file));
        ++m_filesRead;
        FileIdentity identity;
        std::optional<QByteArray> bytes = folder.read(name, m_maxBytes, &identity);
        const qint64 now = FileClock::nowNs();
        Slot &slot = m_slots[file];
        if (!bytes) {
            if (!(slot.flags & kHasValue))
                return {};
            identity = folder.fileIdentity(name).value_or(FileIdentity {});
            store(file, identity, now, std::nullopt, {});
            return {std::nullopt, true};
        }
        if (identity.digest() == slot.identity && (slot.flags & kSettled))
            return {std::move(bytes), false};
        std::optional<T> parsed = m_parse(*bytes);
        const bool same = parsed ? (slot.flags & kHasValue) && slot.value == *parsed
                                 : !(slot.flags & kHasValue);
        if (same) {
            slot.identity = identity.digest();
            setFlags(slot,
                quint8((slot.flags & ~kSettled)
                    | (identity.isSettled(now, m_options.settleNs) ? kSettled : 0)));
            return {std::move(bytes), false};
        }
        store(file, identity, now, std::move(parsed), *bytes);
        return {std::move(bytes), true};
    }

    // How many files have been read so far: what the cache saves shows here.
    qint64 filesRead() const { return m_filesRead; }
    // The bytes it takes to keep them (not counting what a record holds outside itself).
    std::size_t footprint() const
    {
        std::size_t total = sizeof(*this) + m_slots.capacity() * sizeof(Slot)
            + m_free.capacity() * sizeof(quint32);
        if (m_root)
            total += footprint(*m_root);
        return total;
    }

private:
    static constexpr quint32 kFolder = 0x80000000u;
    static constexpr std::size_t kMaxKey = 64;
    enum Flag : quint8 {
        kSettled = 1,
        kViaLink = 2,
        // Found but not read yet: what a budget left for later.
        kUnread = 4,
        kHasValue = 8,
        // Carried over by the listing in progress.
        kKept = 16,
        // The listing showed a regular file, not a link.
        kListedFile = 32,
    };

    struct Dir;
    struct Slot
    {
        // Where it is listed; null for a free slot.
        Dir *dir = nullptr;
        quint64 identity = 0;
        // Where its name begins in dir->names.
        quint32 nameAt = 0;
        // Its index in dir->listing.
        quint32 position = 0;
        T value {};
        quint8 flags = 0;
    };
    struct Dir
    {
        FileIdentity identity;
        Dir *parent = nullptr;
        // Its name in its parent; empty for the root.
        QByteArray name;
        // Its index in its parent's listing.
        quint32 position = 0;
        int watch = -1;
        // The names of its files, each ended by a NUL, in listing order.
        QByteArray names;
        // Its files (their ids) and subfolders (kFolder | their index in `folders`), in
        // listing order.
        std::vector<quint32> listing;
        // Its files' ids, by name.
        std::vector<quint32> byName;
        std::vector<std::unique_ptr<Dir>> folders;
        // Files whose content or attributes changed, by name.
        QSet<QByteArray> touched;
        // Its files reached through a link, read but not settled, and not read yet.
        quint32 links = 0;
        quint32 unsettled = 0;
        quint32 unread = 0;
        // Before this index in `listing` no file is unread.
        quint32 unreadFrom = 0;
        // The listing must be read again.
        bool dirty = false;
        // Every file must be looked at: no watch event can be trusted to have named it.
        bool checkAll = false;
        // Not watched yet: found by its parent's listing, not listed itself.
        bool unwatched = false;
        // Somewhere below there is work to do.
        bool below = false;
        // The refresh that last listed it: one just listed needs nothing more in that refresh.
        quint64 listedIn = 0;
    };
    using OpenFolder = std::function<const Folder &()>;

    static bool sameFolder(const FileIdentity &a, const FileIdentity &b)
    {
        return a.device == b.device && a.inode == b.inode;
    }

    const char *nameOf(quint32 file) const
    {
        const Slot &slot = m_slots[file];
        return slot.dir->names.constData() + slot.nameAt;
    }

    std::size_t walkKey(quint32 file, std::array<quint32, kMaxKey> &key) const
    {
        std::size_t length = 0;
        const Slot &slot = m_slots[file];
        std::array<quint32, kMaxKey> reversed {};
        reversed[length++] = slot.position;
        for (const Dir *dir = slot.dir; dir->parent && length < kMaxKey; dir = dir->parent)
            reversed[length++] = dir->position;
        std::reverse_copy(reversed.cbegin(), reversed.cbegin() + length, key.begin());
        return length;
    }

    // Adds (or takes away) what a listed file counts for in its folder and in all.
    void count(const Slot &slot, int sign)
    {
        const int link = (slot.flags & kViaLink) ? sign : 0;
        const int unsettled = (!(slot.flags & kSettled) && !(slot.flags & kUnread)) ? sign : 0;
        const int unread = (slot.flags & kUnread) ? sign : 0;
        slot.dir->links += quint32(link);
        slot.dir->unsettled += quint32(unsettled);
        slot.dir->unread += quint32(unread);
        m_links += link;
        m_unsettled += unsettled;
    }

    // Sets a listed file's flags, keeping its folder's counts and the totals in step.
    void setFlags(Slot &slot, quint8 flags)
    {
        count(slot, -1);
        slot.flags = flags;
        count(slot, 1);
    }

    quint32 allocate(Dir &dir)
    {
        quint32 file;
        if (!m_free.empty()) {
            file = m_free.back();
            m_free.pop_back();
        } else {
            if (m_slots.size() == m_slots.capacity())
                m_slots.reserve(m_slots.size() + m_slots.size() / 8 + 64);
            file = quint32(m_slots.size());
            m_slots.emplace_back();
        }
        Slot &slot = m_slots[file];
        slot.dir = &dir;
        slot.identity = 0;
        slot.flags = kUnread;
        count(slot, 1);
        return file;
    }

    void release(quint32 file)
    {
        Slot &slot = m_slots[file];
        if (slot.flags & kHasValue) {
            const T before = std::move(slot.value);
            slot.value = T {};
            setFlags(slot, quint8(slot.flags & ~kHasValue));
            m_recordsChanged = true;
            if (m_changed)
                m_changed(file, &before, nullptr, QByteArray());
        }
        count(slot, -1);
        slot.dir = nullptr;
        slot.flags = 0;
        slot.value = T {};
        m_free.push_back(file);
    }

    // Keeps what a read of `file` found, and tells of it.
    void store(quint32 file, const FileIdentity &identity, qint64 now, std::optional<T> parsed,
        const QByteArray &bytes)
    {
        Slot &slot = m_slots[file];
        std::optional<T> before;
        if (slot.flags & kHasValue)
            before = std::move(slot.value);
        slot.identity = identity.digest();
        slot.value = parsed ? std::move(*parsed) : T {};
        setFlags(slot,
            quint8((slot.flags & (kViaLink | kKept | kListedFile))
                | (identity.isSettled(now, m_options.settleNs) ? kSettled : 0)
                | (parsed ? kHasValue : 0)));
        m_recordsChanged = true;
        if (m_changed)
            m_changed(file, before ? &*before : nullptr,
                (slot.flags & kHasValue) ? &slot.value : nullptr, bytes);
    }

    void watch(Dir &dir, const Folder &folder)
    {
        dir.watch = m_options.watch ? m_watch.add(folder) : -1;
        if (dir.watch < 0)
            m_watchComplete = false;
        else
            m_byWatch.insert(dir.watch, &dir);
    }

    // Forgets a folder and everything below it, telling of every record that goes.
    void forget(Dir &dir)
    {
        if (dir.watch >= 0) {
            m_watch.remove(dir.watch);
            m_byWatch.remove(dir.watch);
            dir.watch = -1;
        }
        for (const quint32 item : dir.listing) {
            if (!(item & kFolder))
                release(item);
        }
        dir.listing.clear();
        for (const std::unique_ptr<Dir> &sub : dir.folders)
            forget(*sub);
    }

    void drop()
    {
        if (m_root)
            forget(*m_root);
        m_root.reset();
        m_byWatch.clear();
        m_watchComplete = true;
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_free.clear();
        m_free.shrink_to_fit();
        m_links = 0;
        m_unsettled = 0;
        m_recordsChanged = true;
    }

    static void markAll(Dir &dir)
    {
        dir.dirty = true;
        dir.checkAll = true;
        for (const std::unique_ptr<Dir> &sub : dir.folders)
            markAll(*sub);
    }

    void note(const DirectoryWatch::Event &event)
    {
        Dir *dir = m_byWatch.value(event.watch);
        if (!dir)
            return;
        if (event.folderGone) {
            // The parent's listing says what became of it; the root is checked every time.
            if (dir->parent)
                dir->parent->dirty = true;
            else
                dir->dirty = true;
            return;
        }
        if (event.name.isEmpty()) {
            dir->dirty = true;
            return;
        }
        if (event.listingChanged)
            dir->dirty = true;
        // Named, so that a listing looks again at this name only.
        if (event.listingChanged || event.entryChanged)
            dir->touched.insert(event.name);
    }

    // Files to look at in a folder that need not be listed again.
    bool uncertain(const Dir &dir) const
    {
        return !dir.touched.isEmpty() || dir.links > 0 || dir.unread > 0
            || (!m_continuing && dir.unsettled > 0);
    }

    // Whether this folder or one below it has something to look at.
    bool pending(Dir &dir)
    {
        bool below = false;
        for (const std::unique_ptr<Dir> &sub : dir.folders)
            below = pending(*sub) || below;
        dir.below = below;
        return below || dir.dirty || uncertain(dir);
    }

    bool needsWork(const Dir &dir) const
    {
        return dir.listedIn != m_generation && (dir.dirty || dir.below || uncertain(dir));
    }

    void process(Dir &dir, const OpenFolder &openSelf, int depth, qint64 now)
    {
        if (&dir == m_root.get() && !pending(dir))
            return;
        if (dir.dirty || uncertain(dir)) {
            if (!dir.dirty && !recheck(dir, openSelf(), now))
                dir.dirty = true;
            if (dir.dirty) {
                if (m_budget <= 0) {
                    m_deferred = true;
                    return;
                }
                if (dir.unwatched) {
                    watch(dir, openSelf());
                    dir.unwatched = false;
                }
                relist(dir, openSelf(), depth, now);
            }
            dir.touched.clear();
        }
        for (const std::unique_ptr<Dir> &sub : dir.folders) {
            if (!needsWork(*sub))
                continue;
            if (m_budget <= 0) {
                m_deferred = true;
                return;
            }
            // Opened only when something below needs it, through the chain of its parents.
            std::optional<Folder> child;
            const QByteArray &name = sub->name;
            process(
                *sub,
                [&]() -> const Folder & {
                    if (!child)
                        child = openSelf().child(name);
                    return *child;
                },
                depth + 1, now);
        }
    }

    // The file named `name` in `dir`, if it is listed there.
    std::optional<quint32> find(const Dir &dir, const char *name) const
    {
        const auto at = std::lower_bound(dir.byName.cbegin(), dir.byName.cend(), name,
            [&](quint32 file, const char *n) { return std::strcmp(nameOf(file), n) < 0; });
        if (at == dir.byName.cend() || std::strcmp(nameOf(*at), name) != 0)
            return std::nullopt;
        return *at;
    }

    // Looks at a listed file: reads it when its identity changed, or when what was read of it
    // cannot be trusted yet. False when it is no longer a regular file, which only listing the
    // folder again sorts out. One the listing has just shown as a regular file and that was
    // never read is read at once, without asking for its identity first.
    bool look(quint32 file, const Folder &folder, qint64 now)
    {
        const QByteArray name(nameOf(file));
        if ((m_slots[file].flags & (kUnread | kListedFile)) == (kUnread | kListedFile))
            return read(file, name, folder, now);
        const std::optional<FileIdentity> identity = folder.fileIdentity(name);
        if (!identity)
            return false;
        const Slot &slot = m_slots[file];
        if (identity->digest() != slot.identity || !(slot.flags & kSettled)
            || (slot.flags & kUnread))
            return read(file, name, folder, now);
        return true;
    }

    // False when it is not a regular file (the read checks on what it opened).
    bool read(quint32 file, const QByteArray &name, const Folder &folder, qint64 now)
    {
        ++m_filesRead;
        --m_budget;
        FileIdentity identity;
        if (std::optional<QByteArray> bytes = folder.read(name, m_maxBytes, &identity)) {
            store(file, identity, now, m_parse(*bytes), *bytes);
            return true;
        }
        // Unreadable or too large now: passed over, as a fresh walk passes it over.
        const std::optional<FileIdentity> found = folder.fileIdentity(name);
        if (!found)
            return false;
        store(file, *found, now, std::nullopt, QByteArray());
        return true;
    }

    // Looks again at the files that changed or may have: false when one is gone or no longer a
    // regular file.
    bool recheck(Dir &dir, const Folder &folder, qint64 now)
    {
        for (const QByteArray &name : std::as_const(dir.touched)) {
            if (const std::optional<quint32> file = find(dir, name.constData())) {
                if (!look(*file, folder, now))
                    return false;
            }
        }
        if (dir.links > 0 || (!m_continuing && dir.unsettled > 0)) {
            for (const quint32 item : dir.listing) {
                if (item & kFolder)
                    continue;
                const quint8 flags = m_slots[item].flags;
                const bool doubtful = (flags & kViaLink)
                    || (!m_continuing && !(flags & kSettled) && !(flags & kUnread));
                // A touched file was looked at above.
                if (!doubtful || (!dir.touched.isEmpty() && dir.touched.contains(nameOf(item))))
                    continue;
                if (!look(item, folder, now))
                    return false;
            }
        }
        for (; dir.unread > 0 && dir.unreadFrom < dir.listing.size(); ++dir.unreadFrom) {
            const quint32 item = dir.listing[dir.unreadFrom];
            if ((item & kFolder) || !(m_slots[item].flags & kUnread))
                continue;
            if (m_budget <= 0) {
                m_deferred = true;
                break;
            }
            if (!look(item, folder, now))
                return false;
        }
        return true;
    }

    void relist(Dir &dir, const Folder &folder, int depth, qint64 now)
    {
        const std::vector<Folder::Entry> entries = folder.entries(BoundedFile::maxFolderEntries);
        m_budget -= qint64(entries.size()) / entriesPerUnit + 1;
        // Files the watch named nothing about are taken as they were, unless nothing a watch
        // says can be trusted here.
        const bool trustWatch = dir.watch >= 0 && !dir.checkAll;

        // What was listed, looked up by name while the old names still hold.
        std::vector<std::optional<quint32>> before(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind != Folder::Kind::folder)
                before[i] = find(dir, entries[i].name.constData());
        }
        QHash<QByteArray, std::size_t> oldFolders;
        for (std::size_t i = 0; i < dir.folders.size(); ++i)
            oldFolders.insert(dir.folders[i]->name, i);
        std::vector<std::unique_ptr<Dir>> folders;
        std::vector<std::unique_ptr<Dir>> previousFolders = std::move(dir.folders);
        const std::vector<quint32> previousListing = std::move(dir.listing);

        qsizetype nameBytes = 0;
        for (const Folder::Entry &entry : entries)
            nameBytes += entry.name.size() + 1;
        QByteArray names;
        names.reserve(nameBytes);
        std::vector<quint32> listing;
        listing.reserve(entries.size());
        std::vector<quint32> toLook;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Folder::Entry &entry = entries[i];
            if (entry.kind == Folder::Kind::folder) {
                if (depth >= m_maxDepth)
                    continue;
                Folder child = folder.child(entry.name);
                const std::optional<FileIdentity> identity = child.identity();
                if (!identity)
                    continue;
                const auto old = oldFolders.constFind(entry.name);
                std::unique_ptr<Dir> sub;
                if (old != oldFolders.cend() && previousFolders[*old]
                    && sameFolder(previousFolders[*old]->identity, *identity)) {
                    sub = std::move(previousFolders[*old]);
                } else {
                    sub = std::make_unique<Dir>();
                    sub->identity = *identity;
                    sub->parent = &dir;
                    sub->name = entry.name;
                    // Watched when it is listed, and before: what changes in between shows in the
                    // listing, what changes after it in the watch. A watch takes the kernel a look
                    // at the folder's every known entry, so the first reading puts it off too.
                    sub->dirty = true;
                    sub->unwatched = true;
                }
                sub->position = quint32(listing.size());
                listing.push_back(kFolder | quint32(folders.size()));
                folders.push_back(std::move(sub));
                continue;
            }
            if (!m_wanted(QByteArrayView(entry.name))
                || (entry.kind != Folder::Kind::file && entry.kind != Folder::Kind::link))
                continue;
            const bool link = entry.kind == Folder::Kind::link;
            bool look = !trustWatch || link || dir.touched.contains(entry.name);
            quint32 file;
            if (before[i]) {
                file = *before[i];
                Slot &slot = m_slots[file];
                look = look || (slot.flags & kUnread) || bool(slot.flags & kViaLink) != link;
                setFlags(slot,
                    quint8((slot.flags & ~(kViaLink | kListedFile)) | kKept
                        | (link ? kViaLink : kListedFile)));
            } else {
                file = allocate(dir);
                look = true;
                setFlags(m_slots[file],
                    quint8(m_slots[file].flags | kKept | (link ? kViaLink : kListedFile)));
            }
            Slot &slot = m_slots[file];
            slot.position = quint32(listing.size());
            listing.push_back(file);
            if (look)
                toLook.push_back(file);
            // The old name stays readable until every lookup above is done.
            slot.nameAt = quint32(names.size());
            names.append(entry.name);
            names.append('\0');
        }

        // Whatever was not carried over is gone, with the watches below it.
        for (const quint32 item : previousListing) {
            if (item & kFolder) {
                if (const std::unique_ptr<Dir> &sub = previousFolders[item & ~kFolder])
                    forget(*sub);
            } else if (!(m_slots[item].flags & kKept)) {
                release(item);
            }
        }
        bool reordered = listing.size() != previousListing.size();
        for (std::size_t i = 0; i < listing.size() && !reordered; ++i)
            reordered = !(listing[i] & kFolder) && listing[i] != previousListing[i];
        m_recordsChanged = m_recordsChanged || reordered;

        dir.names = std::move(names);
        dir.listing = std::move(listing);
        dir.folders = std::move(folders);
        dir.byName.clear();
        for (const quint32 item : dir.listing) {
            if (!(item & kFolder)) {
                Slot &slot = m_slots[item];
                setFlags(slot, quint8(slot.flags & ~kKept));
                dir.byName.push_back(item);
            }
        }
        std::sort(dir.byName.begin(), dir.byName.end(),
            [&](quint32 a, quint32 b) { return std::strcmp(nameOf(a), nameOf(b)) < 0; });
        dir.byName.shrink_to_fit();
        dir.listing.shrink_to_fit();
        dir.dirty = false;
        dir.checkAll = false;
        dir.listedIn = m_generation;
        dir.unreadFrom = 0;

        // Looked at in listing order; what the budget does not cover waits, unread.
        bool gone = false;
        for (const quint32 file : toLook) {
            Slot &slot = m_slots[file];
            if (m_budget <= 0) {
                setFlags(slot, quint8(slot.flags | kUnread));
                m_deferred = true;
                continue;
            }
            if (!look(file, folder, now)) {
                // Not a regular file after all: not listed, as a fresh walk lists it not.
                release(file);
                gone = true;
            }
        }
        if (gone) {
            std::erase_if(
                dir.listing, [&](quint32 item) { return !(item & kFolder) && !m_slots[item].dir; });
            std::erase_if(dir.byName, [&](quint32 item) { return !m_slots[item].dir; });
            for (quint32 i = 0; i < dir.listing.size(); ++i) {
                if (dir.listing[i] & kFolder)
                    dir.folders[dir.listing[i] & ~kFolder]->position = i;
                else
                    m_slots[dir.listing[i]].position = i;
            }
        }
    }

    template <typename F> void visitAll(const Dir &dir, F &visit) const
    {
        for (const quint32 item : dir.listing) {
            if (item & kFolder) {
                visitAll(*dir.folders[item & ~kFolder], visit);
            } else if (m_slots[item].flags & kHasValue) {
                visit(item, m_slots[item].value);
            }
        }
    }

    std::size_t footprint(const Dir &dir) const
    {
        std::size_t total = sizeof(Dir) + std::size_t(dir.names.capacity())
            + (dir.listing.capacity() + dir.byName.capacity()) * sizeof(quint32)
            + dir.folders.capacity() * sizeof(std::unique_ptr<Dir>);
        for (const std::unique_ptr<Dir> &sub : dir.folders)
            total += footprint(*sub);
        return total;
    }

    QString m_rootPath;
    int m_maxDepth;
    BoundedFile::NameFilter m_wanted;
    qint64 m_maxBytes;
    Parse m_parse;
    Changed m_changed;
    Options m_options;
    DirectoryWatch m_watch;
    // Every folder has a watch; otherwise every refresh lists every folder.
    bool m_watchComplete = true;
    // The folder lies on a file system whose every change its watches report.
    bool m_local = false;
    std::unique_ptr<Dir> m_root;
    QHash<int, Dir *> m_byWatch;
    // Every file's slot, by its id; the free ones are listed in m_free.
    std::vector<Slot> m_slots;
    std::vector<quint32> m_free;
    // Files reached through a link, and files read but not settled, in all folders.
    qint64 m_links = 0;
    qint64 m_unsettled = 0;
    // The last refresh left work for the next one.
    bool m_complete = false;
    bool m_continuing = false;
    bool m_deferred = false;
    bool m_recordsChanged = false;
    qint64 m_budget = unlimited;
    quint64 m_generation = 0;
    qint64 m_filesRead = 0;
};
