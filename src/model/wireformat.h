#pragma once

#include "model/snapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The one JSON form of the snapshot records, for the tablet and for the stored usage report.
// Writing is compact, leaves absent optionals out, escapes "/" as "\/" and writes dates as
// whole-second UTC times ending in "Z". Reading is strict and fails as a whole.
namespace WireFormat {

// Meaningful only for a representable date (Time::isRepresentable); the writers check.
QString formatDate(const QDateTime &date);
// An internet date-time (RFC 3339) without a fraction of a second, whose instant is
// representable.
std::optional<QDateTime> parseDate(const QString &text);

// None only when a number is not finite or a date is not representable.
std::optional<QByteArray> encode(const Snapshot &snapshot);
std::optional<QByteArray> encode(const UsageReport &report);
std::optional<QByteArray> encode(const SessionInfo &session);
std::optional<QByteArray> encode(const UsageWindow &window);

// A flat object of strings in the same compact form, for small documents such as /ping.
QByteArray encodeObject(const QList<std::pair<QString, QString>> &members);

std::optional<Snapshot> decodeSnapshot(const QByteArray &json);
std::optional<UsageReport> decodeUsageReport(const QByteArray &json);
std::optional<SessionInfo> decodeSessionInfo(const QByteArray &json);
std::optional<UsageWindow> decodeUsageWindow(const QByteArray &json);

} // namespace WireFormat
