#pragma once

#include <QObject>
#include <QString>

#include <cstdio>

class Store;

// Tolvane without a desktop: the store and its server run, and what a person would read in
// the panel (the pairing code, the server status) goes to standard output.
class HeadlessRunner : public QObject
{
    Q_OBJECT
public:
    HeadlessRunner(Store *store, std::FILE *out = stdout, QObject *parent = nullptr);

private:
    void printStatus(const QString &status);
    void print(const QString &line);

    std::FILE *m_out;
    QString m_lastStatus;
};
