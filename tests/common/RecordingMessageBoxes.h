#pragma once
// A message-box stand-in for tests: records every text, answers questions
// and input boxes from scripted answers, never blocks.
#include "calc/TransactionLogSink.h"
#include "widgets/MessageBoxes.h"

#include "common/QtPrinters.h"

#include <QStringList>
#include <deque>
#include <functional>

class RecordingMessageBoxes : public IMessageBoxes
{
  public:
    RecordingMessageBoxes() { SetMessageBoxes(this); }
    ~RecordingMessageBoxes() override { SetMessageBoxes(nullptr); }

    void Error(QWidget *, const QString &text) override { errors << text; }
    void Information(QWidget *, const QString &, const QString &text) override { infos << text; }
    bool Question(QWidget *, const QString &, const QString &text) override
    {
        questions << text;
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
// g++ 12 takes the moved-from std::optional<QString> below for uninitialised
// (a known false -Wmaybe-uninitialized); the code is plain.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::optional<QString> Input(QWidget *, const QString &, const QString &prompt, const QString &) override
    {
        inputs << prompt;
        if (inputAnswers.empty())
            return std::nullopt;
        std::optional<QString> a;
        a.swap(inputAnswers.front());
        inputAnswers.pop_front();
        return a;
    }
#pragma GCC diagnostic pop

    QStringList errors, infos, questions, inputs;
    std::deque<bool> answers;
    std::deque<std::optional<QString>> inputAnswers;
};

// An operator who does not click OK at once: each error or information box
// is recorded, then stays "open" while whileOpen runs (which should spin the
// event loop, as a modal box does), so a test can see what goes on meanwhile.
class SlowOperatorBoxes : public RecordingMessageBoxes
{
  public:
    std::function<void()> whileOpen;
    void Error(QWidget *parent, const QString &text) override
    {
        RecordingMessageBoxes::Error(parent, text);
        if (whileOpen)
            whileOpen();
    }
    void Information(QWidget *parent, const QString &title, const QString &text) override
    {
        RecordingMessageBoxes::Information(parent, title, text);
        if (whileOpen)
            whileOpen();
    }
};

// Collects the lines written to the transaction log.
class RecordingLog : public ITransactionLogSink
{
  public:
    void LogString(const QString &text) override { lines << text; }
    QStringList lines;
};
