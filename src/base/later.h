#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

// Answers that come later. Every asynchronous operation of the program takes a context object
// and a function: the function runs on the main thread, on a later turn of its event loop (never
// inside the call that asked, even when the answer is at hand), and not at all once the context
// is gone. A null context stands for "always".
namespace Later {

// `done` as such an answer for `context`. The function returned may be called from any thread:
// the context is only looked at on the main thread, where it lives and dies.
template <typename... Args>
std::function<void(Args...)> answer(QObject *context, std::function<void(Args...)> done)
{
    return [guard = QPointer<QObject>(context), watched = context != nullptr,
               done = std::move(done)](Args... args) {
        if (!done)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, watched, done, ... args = std::move(args)]() mutable {
                if (!watched || guard)
                    done(std::move(args)...);
            },
            Qt::QueuedConnection);
    };
}

// Runs `work` on a later turn of the main thread's event loop, unless `context` goes first.
inline void run(QObject *context, std::function<void()> work)
{
    answer<>(context, std::move(work))();
}

} // namespace Later
