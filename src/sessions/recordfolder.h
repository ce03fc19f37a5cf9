#pragma once

#include "platform/boundedfile.h"
#include "platform/directorywatch.h"
#include "platform/fileidentity.h"
#include "platform/folder.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The parsed records of the matching files below a folder, kept between refreshes. A refresh
// lists again only the folders the watch says changed, and reads again only the files whose
// identity changed (or that were read so soon after a write that a rewrite of the same size
// could hide in the same clock tick); everything else is taken from what was read before. The
// records come in the order a fresh walk gives: each folder in listing order, a subfolder's
// records where the subfolder is listed, links to folders never followed, at most `maxDepth`
// levels down, among each folder's first BoundedFile::maxFolderEntries entries, only regular
// files (or links to them) of at most `maxBytes`.
template <typename T> class RecordFolder
{
public:
    using Parse = std::function<std::optional<T>(const QByteArray &bytes)>;

    // How the folder is kept: tests change both to reach every path.
    struct Options
    {
        // False lists every folder on every refresh, as when the system gives no watches.
        bool watch = true;
        // How long after its last write a file read is trusted; see FileIdentity::isSettled.
        qint64 settleNs = FileIdentity::defaultSettleNs;
    };

    RecordFolder(const QString &root, int maxDepth, BoundedFile::NameFilter wanted, qint64 maxBytes,
        Parse parse, const Options &options = {})
        : m_rootPath(root)
        , m_maxDepth(maxDepth)
        , m_wanted(wanted)
        , m_maxBytes(maxBytes)
        , m_parse(std::move(parse))
        , m_options(options)
    {
    }

    // Brings the records up to date. `recheckRemote` lists every folder and checks every file
    // again when the folder lies where a watch cannot see every change (a network file system).
    // True when records() changed.
    bool refresh(bool recheckRemote = false)
    {
        Folder root = Folder::open(m_rootPath);
        const std::optional<FileIdentity> rootIdentity = root.identity();
        if (!rootIdentity) {
            if (!m_root)
                return false;
            drop();
            return true;
        }
        bool overflowed = false;
        std::vector<DirectoryWatch::Event> events = m_watch.drain(overflowed);
        if (!m_root || !sameFolder(m_root->identity, *rootIdentity)) {
            drop();
            m_root = std::make_unique<Dir>();
            m_root->identity = *rootIdentity;
            m_local = root.isLocal();
            watch(*m_root, root);
            m_root->dirty = true;
        } else {
            const bool all = (recheckRemote && !m_local) || overflowed || !m_watchComplete;
            if (all)
                markAll(*m_root);
            for (const DirectoryWatch::Event &event : events)
                note(event);
        }
        m_changed = false;
        ++m_generation;
        const qint64 now = FileClock::nowNs();
        process(
            *m_root, [&root]() -> const Folder & { return root; }, 0, now);
        if (m_changed)
            rebuild();
        return m_changed;
    }

    // The usable records, in walk order; valid until the next refresh.
    const std::vector<const T *> &records() const { return m_records; }
    // How many files have been read so far: what the cache saves shows here.
    qint64 filesRead() const { return m_filesRead; }

private:
    struct Dir;
    struct File
    {
        FileIdentity identity;
        // Read late enough after its last write that a rewrite would change its identity.
        bool settled = false;
        // Reached through a link: its file may change where no watch sees it.
        bool viaLink = false;
        // Where records() points, so it stays put when the folder's entries are moved.
        std::unique_ptr<const T> value;
    };
    struct Node
    {
        QByteArray name;
        std::variant<File, std::unique_ptr<Dir>> item;
    };
    struct Dir
    {
        FileIdentity identity;
        int watch = -1;
        std::vector<Node> entries;
        Dir *parent = nullptr;
        // The listing must be read again.
        bool dirty = false;
        // Entries whose content changed, by name.
        QSet<QByteArray> touched;
        // Files to look at on every refresh: not yet settled, or reached through a link.
        int uncertain = 0;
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

    void watch(Dir &dir, const Folder &folder)
    {
        dir.watch = m_options.watch ? m_watch.add(folder) : -1;
        if (dir.watch < 0)
            m_watchComplete = false;
        else
            m_byWatch.insert(dir.watch, &dir);
    }

    void unwatch(Dir &dir)
    {
        if (dir.watch >= 0) {
            m_watch.remove(dir.watch);
            m_byWatch.remove(dir.watch);
            dir.watch = -1;
        }
        for (Node &node : dir.entries) {
            if (auto *sub = std::get_if<std::unique_ptr<Dir>>(&node.item))
                unwatch(**sub);
        }
    }

    void drop()
    {
        if (m_root)
            unwatch(*m_root);
        m_root.reset();
        m_byWatch.clear();
        m_watchComplete = true;
        m_records.clear();
        m_changed = true;
    }

    static void markAll(Dir &dir)
    {
        dir.dirty = true;
        for (Node &node : dir.entries) {
            if (auto *sub = std::get_if<std::unique_ptr<Dir>>(&node.item))
                markAll(**sub);
        }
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
        if (event.listingChanged || event.name.isEmpty())
            dir->dirty = true;
        else if (event.entryChanged)
            dir->touched.insert(event.name);
    }

    // Whether this folder or one below it has something to look at.
    bool pending(Dir &dir)
    {
        bool below = false;
        for (Node &node : dir.entries) {
            if (auto *sub = std::get_if<std::unique_ptr<Dir>>(&node.item))
                below = pending(**sub) || below;
        }
        dir.below = below;
        return below || dir.dirty || !dir.touched.isEmpty() || dir.uncertain > 0;
    }

    bool needsWork(const Dir &dir) const
    {
        return dir.listedIn != m_generation
            && (dir.dirty || dir.below || !dir.touched.isEmpty() || dir.uncertain > 0);
    }

    void process(Dir &dir, const OpenFolder &openSelf, int depth, qint64 now)
    {
        if (&dir == m_root.get() && !pending(dir))
            return;
        if (dir.dirty) {
            relist(dir, openSelf(), depth, now);
        } else if (!dir.touched.isEmpty() || dir.uncertain > 0) {
            if (!recheck(dir, openSelf(), now))
                relist(dir, openSelf(), depth, now);
        }
        dir.touched.clear();
        for (Node &node : dir.entries) {
            auto *sub = std::get_if<std::unique_ptr<Dir>>(&node.item);
            if (!sub || !needsWork(**sub))
                continue;
            // Opened only when something below needs it, through the chain of its parents.
            std::optional<Folder> child;
            const QByteArray &name = node.name;
            process(
                **sub,
                [&]() -> const Folder & {
                    if (!child)
                        child = openSelf().child(name);
                    return *child;
                },
                depth + 1, now);
        }
    }

    // Looks again at the files that changed or may have: false when one is gone or no longer a
    // regular file, which only listing the folder again sorts out.
    bool recheck(Dir &dir, const Folder &folder, qint64 now)
    {
        for (Node &node : dir.entries) {
            auto *file = std::get_if<File>(&node.item);
            if (!file || (!dir.touched.contains(node.name) && file->settled && !file->viaLink))
                continue;
            const std::optional<FileIdentity> identity = folder.fileIdentity(node.name);
            if (!identity)
                return false;
            if (*identity != file->identity || !file->settled)
                read(node.name, *file, folder, now);
        }
        count(dir);
        return true;
    }

    void read(const QByteArray &name, File &file, const Folder &folder, qint64 now)
    {
        ++m_filesRead;
        FileIdentity identity;
        if (std::optional<QByteArray> bytes = folder.read(name, m_maxBytes, &identity)) {
            file.identity = identity;
            std::optional<T> parsed = m_parse(*bytes);
            file.value = parsed ? std::make_unique<const T>(std::move(*parsed)) : nullptr;
        } else {
            // Unreadable or too large now: passed over, as a fresh walk passes it over.
            file.identity = folder.fileIdentity(name).value_or(FileIdentity {});
            file.value.reset();
        }
        file.settled = file.identity.isSettled(now, m_options.settleNs);
        m_changed = true;
    }

    void relist(Dir &dir, const Folder &folder, int depth, qint64 now)
    {
        std::vector<Node> old = std::move(dir.entries);
        QHash<QByteArray, std::size_t> byName;
        for (std::size_t i = 0; i < old.size(); ++i)
            byName.insert(old[i].name, i);
        const auto take = [&](const QByteArray &name) -> Node * {
            const auto found = byName.constFind(name);
            return found == byName.cend() ? nullptr : &old[*found];
        };

        std::vector<Node> fresh;
        for (const Folder::Entry &entry : folder.entries(BoundedFile::maxFolderEntries)) {
            if (entry.kind == Folder::Kind::folder) {
                if (depth >= m_maxDepth)
                    continue;
                Folder child = folder.child(entry.name);
                const std::optional<FileIdentity> identity = child.identity();
                if (!identity)
                    continue;
                Node *previous = take(entry.name);
                auto *kept
                    = previous ? std::get_if<std::unique_ptr<Dir>>(&previous->item) : nullptr;
                if (kept && *kept && sameFolder((*kept)->identity, *identity)) {
                    fresh.push_back({entry.name, std::move(*kept)});
                    continue;
                }
                auto sub = std::make_unique<Dir>();
                m_changed = true;
                sub->identity = *identity;
                sub->parent = &dir;
                // Watched before it is listed, so nothing that happens after the listing is missed.
                watch(*sub, child);
                relist(*sub, child, depth + 1, now);
                fresh.push_back({entry.name, std::move(sub)});
                continue;
            }
            if (!m_wanted(QByteArrayView(entry.name))
                || (entry.kind != Folder::Kind::file && entry.kind != Folder::Kind::link))
                continue;
            const std::optional<FileIdentity> identity = folder.fileIdentity(entry.name);
            if (!identity)
                continue;
            Node *previous = take(entry.name);
            File *kept = previous ? std::get_if<File>(&previous->item) : nullptr;
            File file = kept ? std::move(*kept) : File {};
            file.viaLink = entry.kind == Folder::Kind::link;
            if (!kept || file.identity != *identity || !file.settled)
                read(entry.name, file, folder, now);
            fresh.push_back({entry.name, std::move(file)});
        }
        // Whatever was not carried over is gone, with the watches below it.
        for (Node &node : old) {
            if (auto *sub = std::get_if<std::unique_ptr<Dir>>(&node.item); sub && *sub)
                unwatch(**sub);
        }
        if (old.size() != fresh.size())
            m_changed = true;
        else {
            for (std::size_t i = 0; i < old.size() && !m_changed; ++i)
                m_changed = old[i].name != fresh[i].name;
        }
        dir.entries = std::move(fresh);
        dir.dirty = false;
        dir.listedIn = m_generation;
        count(dir);
    }

    static void count(Dir &dir)
    {
        dir.uncertain = 0;
        for (const Node &node : dir.entries) {
            if (const auto *file = std::get_if<File>(&node.item))
                dir.uncertain += (!file->settled || file->viaLink) ? 1 : 0;
        }
    }

    void rebuild()
    {
        m_records.clear();
        if (m_root)
            collect(*m_root);
    }

    void collect(const Dir &dir)
    {
        for (const Node &node : dir.entries) {
            if (const auto *file = std::get_if<File>(&node.item)) {
                if (file->value)
                    m_records.push_back(file->value.get());
            } else {
                collect(*std::get<std::unique_ptr<Dir>>(node.item));
            }
        }
    }

    QString m_rootPath;
    int m_maxDepth;
    BoundedFile::NameFilter m_wanted;
    qint64 m_maxBytes;
    Parse m_parse;
    Options m_options;
    DirectoryWatch m_watch;
    // Every folder has a watch; otherwise every refresh lists every folder.
    bool m_watchComplete = true;
    // The folder lies on a file system whose every change its watches report.
    bool m_local = false;
    std::unique_ptr<Dir> m_root;
    QHash<int, Dir *> m_byWatch;
    std::vector<const T *> m_records;
    bool m_changed = false;
    quint64 m_generation = 0;
    qint64 m_filesRead = 0;
};
