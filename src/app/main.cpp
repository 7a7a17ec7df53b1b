// Program entry: the application, the main window and the message loop.
#include "TorvanCalcWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TfrmTorvanCalc window;
    window.show();
    return app.exec();
}
