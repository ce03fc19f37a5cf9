#pragma once

#include "platform/secretstore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Where the codes of followed computers are kept. Answers come later, on the main thread, and
// not at all once `context` is gone.
class CodeKeeper
{
public:
    using Done = std::function<void(std::optional<QString> error)>;

    // The key of a computer's code: its normalised address.
    static QString keyOf(const QString &address) { return address; }

    virtual ~CodeKeeper() = default;
    // The code, or none when there is none (or it cannot be read).
    virtual void read(
        const QString &key, QObject *context, std::function<void(std::optional<QString> code)> done)
        = 0;
    // None on success, else why not, for the user.
    virtual void write(const QString &key, const QString &code, QObject *context, Done done) = 0;
    virtual void remove(const QString &key, QObject *context, Done done) = 0;
};

// The codes in the user's secret store.
class SecretStoreCodes final : public CodeKeeper
{
public:
    explicit SecretStoreCodes(SecretStore *store)
        : m_store(store)
    {
    }
    void read(const QString &key, QObject *context,
        std::function<void(std::optional<QString> code)> done) override
    {
        m_store->read(key, context, std::move(done));
    }
    void write(const QString &key, const QString &code, QObject *context, Done done) override
    {
        m_store->write(key, code, context, std::move(done));
    }
    void remove(const QString &key, QObject *context, Done done) override
    {
        m_store->remove(key, context, std::move(done));
    }

private:
    SecretStore *m_store;
};
