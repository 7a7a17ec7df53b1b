#pragma once
// Drives a dialog that the code under test shows modally: once a widget of
// the given class is the active modal widget and visible, the action runs on
// it (from the dialog's own event loop). The action must close the dialog.
// Returns the watch, which a test deletes when the dialog was expected not to
// show.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

template <typename Dialog> QPointer<QTimer> WhenModalShows(std::function<void(Dialog &)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(*dialog);
    });
    timer->start();
    return timer;
}
