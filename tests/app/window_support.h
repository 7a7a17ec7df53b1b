#pragma once
// A main window of its own on a temporary files folder, shown offscreen and
// active, with the boxes recorded: the base of the window-level tests.
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "ui/TorvanCalcWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace windowtest {

class OpenWindowFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
    }
    void TearDown() override
    {
        window.reset();
        SetProgramFolder(QString());
    }
    void WriteConfig(const QByteArray &text)
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Builds the window on the folder's config.ini, shows it and waits until it is active.
    TfrmTorvanCalc &Open()
    {
        window = std::make_unique<TfrmTorvanCalc>();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QCoreApplication::processEvents();
        return *window;
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    std::unique_ptr<TfrmTorvanCalc> window;
};

} // namespace windowtest
