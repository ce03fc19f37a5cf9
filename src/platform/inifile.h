#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The INI files of QSettings, read and written by us: every write goes through SafeFile (QSettings
// neither flushes to the disk nor reports every failed write), and every read sees the file as
// it is now (QSettings keeps a copy per file for the whole process, and takes a file replaced
// within the same millisecond at the same size for the one it has).
namespace IniFile {

// Every key and value of the file as QSettings reads it; keys of a section other than
// [General] as "section/key". An empty map for a file that does not exist, none for one that
// cannot be read.
std::optional<QVariantMap> read(const QString &path);

// The same from the file's bytes.
QVariantMap parse(const QByteArray &bytes);

// The text of an INI file that QSettings reads back as `values`: strings, byte arrays, numbers,
// booleans and string lists as QSettings writes them, anything else as a QDataStream variant.
// Keys with a "/" go under a section named by the part before it.
QByteArray encode(const QVariantMap &values);

} // namespace IniFile
