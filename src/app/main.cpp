// Program entry: the application, the main window with its links, and the message loop.
#include "TorvanProgram.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TTorvanProgram program;
    program.window().show();
    return app.exec();
}
