#pragma once

#include "model/usagereport.h"
#include "usage/usageoutlook.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdio>

class Store;

// Tolvane without a desktop: the store and its server run, and what a person would read in
// the panel (the pairing code, the server status, the usage and a sign-in warning) goes to
// standard output, a line whenever one of them changes.
class HeadlessRunner : public QObject
{
    Q_OBJECT
public:
    HeadlessRunner(Store *store, std::FILE *out = stdout, QObject *parent = nullptr);

    // The usage line for the store's report: each window's percent and reset, and the error
    // of the last attempt if it failed; empty while there is no report.
    static QString usageLine(const Store &store);
    // "Usage of work: …" for each Claude account beside the default one, once it has a report.
    static QStringList otherAccountLines(const Store &store);

    // Another start asked for the panel, which a run without a desktop does not have.
    void sayPanelAskedFor();

private:
    // The windows of `report`, with their reset, pace and projection, or what failed.
    static QString usageText(const UsageReport &report, const QList<WindowOutlook> &outlooks);
    void printStatus(const QString &status);
    void printUsage();
    void printPreferencesError();
    void printFound();
    // The page's address and a QR code that opens it paired, once the server listens.
    void printPage();
    void print(const QString &line);

    Store *m_store;
    std::FILE *m_out;
    // The usage lines as last printed: the default account's first.
    QStringList m_lastUsage;
    QString m_lastWarning;
    // Computers found on the network already told of, by name and address.
    QSet<QString> m_found;
};
